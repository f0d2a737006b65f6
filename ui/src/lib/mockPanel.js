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

// Runs `draw` for `request` calls, spaced so that drawing takes at most a tenth of the time: at
// least `interval` ms apart, longer when a draw took long (from the call until the page has painted,
// as `painted` reports). The first request after a quiet spell draws at once, later ones together
// when the spacing is over. `now` draws at once; `cancel` drops a pending draw.
export function throttledDraw(draw, interval, painted = afterPaint) {
  let last = -Infinity
  let spacing = interval
  let timer = null
  const run = () => {
    timer = null
    last = Date.now()
    const started = last
    draw()
    painted(() => {
      spacing = Math.max(interval, (Date.now() - started) * 10)
    })
  }
  return {
    request() {
      if (timer !== null) return
      const wait = last + spacing - Date.now()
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

// The traffic list draws this many of its rows at first and this many more each time the user
// scrolls near the last drawn one: under a flood every drawn row is drawn again several times a
// second, while only the first few are in view.
export const trafficRowsStep = 40

// Calls `more` whenever `sentinel` comes within `margin` pixels of view. Gives { look, stop }, or
// null where the page cannot tell: `look` asks again whether the sentinel is near (call it once the
// rows before it have changed, since a sentinel that stays near is not told of again); it is also
// asked after each call of `more` that returns true (a tall view fills up).
export function whenNear(sentinel, more, { margin = 400, Observer = globalThis.IntersectionObserver } = {}) {
  if (!sentinel || typeof Observer !== 'function') return null
  let stopped = false
  const look = () => {
    if (stopped) return
    observer.unobserve(sentinel)
    observer.observe(sentinel)
  }
  const observer = new Observer(
    (entries) => {
      // Once the new rows are drawn.
      if (!stopped && entries.some((entry) => entry.isIntersecting) && more()) setTimeout(look, 0)
    },
    { rootMargin: `${margin}px` },
  )
  observer.observe(sentinel)
  return {
    look,
    stop() {
      stopped = true
      observer.disconnect()
    },
  }
}

// Calls `done` once the page has drawn the next frame (at once where there are no frames).
export function afterPaint(done) {
  if (typeof requestAnimationFrame !== 'function') return done()
  requestAnimationFrame(() => setTimeout(done, 0))
}

// Collects what `take` is given during one task and hands it to `apply` as one list when the
// task is over: events the native side delivers together reach the store together.
export function batchedTaker(apply) {
  let pending = []
  return (item) => {
    pending.push(item)
    if (pending.length > 1) return
    queueMicrotask(() => {
      const batch = pending
      pending = []
      apply(batch)
    })
  }
}
