// Texts and rows of the mock panel.
export function routePath(url) {
  let text = String(url ?? '')
  const cut = text.search(/[?#]/)
  if (cut >= 0) text = text.slice(0, cut)
  const scheme = text.indexOf('://')
  if (scheme >= 0) {
    const slash = text.indexOf('/', scheme + 3)
    text = slash < 0 ? '/' : text.slice(slash)
  }
  if (text.startsWith('{{') && text.includes('}}')) text = text.slice(text.indexOf('}}') + 2)
  if (text === '') return '/'
  return text.startsWith('/') ? text : `/${text}`
}

export function routeRows(entries, mode) {
  return entries.map((entry) => {
    const examples = entry.request.examples?.length ?? 0
    const passthrough = entry.request.mock === 'passthrough'
    let behavior
    if (mode === 'passthrough') behavior = 'real'
    else if (mode === 'hybrid') behavior = examples > 0 && !passthrough ? 'example' : 'real'
    else behavior = examples > 0 ? 'example' : '404'
    return { path: entry.path, method: entry.request.method, route: routePath(entry.request.url), examples, passthrough, behavior }
  })
}

export function exchangeBodyText(body) {
  if (!body) return ''
  if (body.kind === 'binary') return `Binary body, ${body.value} bytes`
  return String(body.value ?? '')
}

export function saveBlocker(exchange) {
  if (!exchange) return null
  if (exchange.event?.source !== 'proxy') return 'Only responses from the real API can be saved as examples.'
  if (exchange.response?.body?.kind === 'truncated') return 'The body is larger than 1 MB and cannot be saved.'
  if (exchange.response?.body?.kind === 'binary') return 'Binary bodies cannot be saved as examples.'
  return null
}

export function sideIsJson(side) {
  return (side?.headers ?? []).some(([name, value]) => name.toLowerCase() === 'content-type' && String(value).includes('json'))
}

export const modeOptions = [
  { value: 'mock', label: 'Mock only' },
  { value: 'hybrid', label: 'Mock, fall back to real API' },
  { value: 'passthrough', label: 'Real API only' },
]
export const servesText = { example: 'Example', real: 'Real API', 404: '404' }
export const sourceLabels = { mock: 'example', proxy: 'real API', chaos: 'chaos', error: 'error' }
export const sourceOptions = [
  { value: 'all', label: 'All sources' },
  { value: 'mock', label: 'Example' },
  { value: 'proxy', label: 'Real API' },
  { value: 'chaos', label: 'Chaos' },
  { value: 'error', label: 'Error' },
]

// The traffic list is drawn at most this often, however fast records arrive.
export const trafficDrawInterval = 100

// Runs `draw` for `request` calls, at most once per `interval` ms: the first request after a
// quiet interval draws at once, later ones together when the interval is over. `now` draws at
// once whatever the interval; `cancel` drops a pending draw.
export function throttledDraw(draw, interval) {
  let last = -Infinity
  let timer = null
  const run = () => {
    timer = null
    last = Date.now()
    draw()
  }
  return {
    request() {
      if (timer !== null) return
      const wait = last + interval - Date.now()
      if (wait <= 0) run()
      else timer = setTimeout(run, wait)
    },
    now() {
      clearTimeout(timer)
      run()
    },
    cancel() {
      clearTimeout(timer)
      timer = null
    },
  }
}
