// Copy-as-code: the draft written as curl, fetch or Python. Only plain variables are filled in;
// keychain references and unknown names stay as written, so no secret reaches a snippet.
import { formPairs } from './requests.js'

export const snippetFormats = [
  { value: 'curl', label: 'cURL' },
  { value: 'fetch', label: 'JavaScript (fetch)' },
  { value: 'python', label: 'Python (requests)' },
]

const reference = () => /\{\{\s*([^{}]+?)\s*\}\}/g

export function substituteVariables(text, lookup) {
  if (typeof text !== 'string') return text
  return text.replace(reference(), (whole, name) => {
    const value = lookup ? lookup(name) : undefined
    return typeof value === 'string' ? value : whole
  })
}

function substituteDeep(value, lookup) {
  if (typeof value === 'string') return substituteVariables(value, lookup)
  if (Array.isArray(value)) return value.map((item) => substituteDeep(item, lookup))
  if (value !== null && typeof value === 'object') {
    const out = {}
    for (const [key, item] of Object.entries(value)) out[substituteVariables(key, lookup)] = substituteDeep(item, lookup)
    return out
  }
  return value
}

function readsAsJson(text) {
  try {
    return { ok: true, value: JSON.parse(text) }
  } catch {
    return { ok: false }
  }
}

export function snippetBody(request, lookup) {
  const sub = (text) => substituteVariables(text ?? '', lookup)
  const mode = request.body_mode ?? 'auto'
  if (mode === 'formdata') {
    const parts = request.form_data ?? []
    if (parts.length === 0) return null
    return { kind: 'form', parts: parts.map((part) => ({ name: sub(part.name), value: sub(part.value), kind: part.kind })) }
  }
  const body = request.body
  if (body === null || body === undefined) return null
  if (mode === 'graphql') {
    const value = { query: sub(typeof body?.query === 'string' ? body.query : '') }
    const vars = body?.variables
    let variables
    if (typeof vars === 'string') {
      const text = sub(vars)
      if (text.trim() !== '') {
        const read = readsAsJson(text)
        variables = read.ok ? read.value : text
      }
    } else if (vars !== null && typeof vars === 'object') {
      variables = substituteDeep(vars, lookup)
    }
    if (variables !== undefined) value.variables = variables
    return { kind: 'json', value }
  }
  if (mode === 'urlencoded') return { kind: 'urlencoded', pairs: formPairs(body).map(([name, value]) => [sub(name), sub(value)]) }
  if (typeof body === 'string') {
    const text = sub(body)
    if (mode === 'auto') {
      const read = readsAsJson(text)
      if (read.ok) return { kind: 'json', value: read.value }
    }
    return { kind: 'text', text }
  }
  return { kind: 'json', value: substituteDeep(body, lookup) }
}

export function prepareSnippetRequest(request, lookup, collectionAuth = null) {
  const sub = (text) => substituteVariables(text ?? '', lookup)
  const headers = Object.entries(request.headers ?? {}).map(([name, value]) => [name, sub(value)])
  const params = Object.entries(request.params ?? {}).map(([name, value]) => [sub(name), sub(value)])
  let basic = null
  const auth = request.auth ?? collectionAuth ?? null
  if (auth?.type === 'bearer') headers.push(['Authorization', `Bearer ${sub(auth.token)}`])
  else if (auth?.type === 'basic') basic = { username: sub(auth.username), password: sub(auth.password) }
  else if (auth?.type === 'apikey') (auth.in === 'header' ? headers : params).push([sub(auth.key), sub(auth.value)])
  const body = snippetBody(request, lookup)
  if (!headers.some(([name]) => name.toLowerCase() === 'content-type')) {
    if (body?.kind === 'json') headers.push(['Content-Type', 'application/json'])
    else if (body?.kind === 'urlencoded') headers.push(['Content-Type', 'application/x-www-form-urlencoded'])
  }
  return { method: request.method, url: sub(request.url), params, headers, body, basic }
}

const unreserved = /[A-Za-z0-9\-_.!~*'()]/

function encodePiece(text) {
  if (text.includes('{{')) return text
  let out = ''
  for (const byte of new TextEncoder().encode(text)) {
    const char = String.fromCharCode(byte)
    out += byte < 128 && unreserved.test(char) ? char : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`
  }
  return out
}

export function urlWithParams(url, params) {
  if (!params.length) return url
  const query = params.map(([name, value]) => `${encodePiece(name)}=${encodePiece(value)}`).join('&')
  return `${url}${url.includes('?') ? '&' : '?'}${query}`
}

export function shellQuote(text) {
  return `'${String(text).replaceAll("'", "'\\''")}'`
}

const jsonText = (text) => JSON.stringify(String(text))

// Literal values go through --data-raw and --form-string: a value starting with "@" (or "<" for a
// form field) must never make curl read a local file; only file parts use -F name=@path.
function curlSnippet(prepared) {
  const lines = [`curl -X ${prepared.method} ${shellQuote(urlWithParams(prepared.url, prepared.params))}`]
  if (prepared.basic) lines.push(`-u ${shellQuote(`${prepared.basic.username}:${prepared.basic.password}`)}`)
  for (const [name, value] of prepared.headers) lines.push(`-H ${shellQuote(`${name}: ${value}`)}`)
  const body = prepared.body
  if (body?.kind === 'json') lines.push(`--data-raw ${shellQuote(JSON.stringify(body.value))}`)
  else if (body?.kind === 'text') lines.push(`--data-raw ${shellQuote(body.text)}`)
  else if (body?.kind === 'urlencoded') {
    for (const [name, value] of body.pairs) lines.push(`--data-urlencode ${shellQuote(`${name}=${value}`)}`)
  } else if (body?.kind === 'form') {
    for (const part of body.parts) {
      if (part.kind === 'file') lines.push(`-F ${shellQuote(`${part.name}=@${part.value}`)}`)
      else lines.push(`--form-string ${shellQuote(`${part.name}=${part.value}`)}`)
    }
  }
  return lines.join(' \\\n  ')
}

// Browsers refuse a body on GET and HEAD, so such a fetch carries none.
function fetchSnippet(prepared) {
  const lines = []
  const body = ['GET', 'HEAD'].includes(String(prepared.method).toUpperCase()) ? null : prepared.body
  if (body?.kind === 'form') {
    lines.push('const form = new FormData();')
    for (const part of body.parts) {
      if (part.kind === 'file') lines.push(`form.append(${jsonText(part.name)}, fileInput.files[0]); // ${part.value}`)
      else lines.push(`form.append(${jsonText(part.name)}, ${jsonText(part.value)});`)
    }
  }
  lines.push(`const response = await fetch(${jsonText(urlWithParams(prepared.url, prepared.params))}, {`)
  lines.push(`  method: ${jsonText(prepared.method)},`)
  const headerLines = prepared.headers.map(([name, value]) => `    ${jsonText(name)}: ${jsonText(value)},`)
  if (prepared.basic) {
    headerLines.push(`    Authorization: ${jsonText('Basic ')} + btoa(${jsonText(`${prepared.basic.username}:${prepared.basic.password}`)}),`)
  }
  if (headerLines.length) lines.push('  headers: {', ...headerLines, '  },')
  if (body?.kind === 'json') lines.push(`  body: JSON.stringify(${JSON.stringify(body.value)}),`)
  else if (body?.kind === 'text') lines.push(`  body: ${jsonText(body.text)},`)
  else if (body?.kind === 'urlencoded') lines.push(`  body: new URLSearchParams(${JSON.stringify(body.pairs)}).toString(),`)
  else if (body?.kind === 'form') lines.push('  body: form,')
  lines.push('});', 'const data = await response.text();', 'console.log(response.status, data);')
  return lines.join('\n')
}

export function pythonLiteral(value) {
  if (value === null || value === undefined) return 'None'
  if (value === true) return 'True'
  if (value === false) return 'False'
  if (typeof value === 'number') return String(value)
  if (typeof value === 'string') return JSON.stringify(value)
  if (Array.isArray(value)) return `[${value.map(pythonLiteral).join(', ')}]`
  return `{${Object.entries(value).map(([name, item]) => `${JSON.stringify(name)}: ${pythonLiteral(item)}`).join(', ')}}`
}

function pythonDict(pairs) {
  const map = new Map()
  for (const [name, value] of pairs) map.set(name, value)
  return `{${[...map].map(([name, value]) => `${JSON.stringify(name)}: ${JSON.stringify(value)}`).join(', ')}}`
}

function pythonSnippet(prepared) {
  const lines = ['import requests', '', `response = requests.request(${pythonLiteral(prepared.method)}, ${pythonLiteral(prepared.url)},`]
  const arg = (text) => lines.push(`    ${text},`)
  if (prepared.params.length) arg(`params=${pythonDict(prepared.params)}`)
  if (prepared.headers.length) arg(`headers=${pythonDict(prepared.headers)}`)
  if (prepared.basic) arg(`auth=(${pythonLiteral(prepared.basic.username)}, ${pythonLiteral(prepared.basic.password)})`)
  const body = prepared.body
  if (body?.kind === 'json') arg(`json=${pythonLiteral(body.value)}`)
  else if (body?.kind === 'text') arg(`data=${pythonLiteral(body.text)}`)
  else if (body?.kind === 'urlencoded') arg(`data=${pythonDict(body.pairs)}`)
  else if (body?.kind === 'form') {
    const files = body.parts.filter((part) => part.kind === 'file')
    const texts = body.parts.filter((part) => part.kind !== 'file')
    if (files.length) arg(`files={${files.map((part) => `${pythonLiteral(part.name)}: open(${pythonLiteral(part.value)}, "rb")`).join(', ')}}`)
    if (texts.length) arg(`data=${pythonDict(texts.map((part) => [part.name, part.value]))}`)
  }
  lines.push(')', 'print(response.status_code, response.text)')
  return lines.join('\n')
}

export function buildSnippet(format, request, lookup, collectionAuth = null) {
  const prepared = prepareSnippetRequest(request, lookup, collectionAuth)
  if (format === 'curl') return curlSnippet(prepared)
  if (format === 'fetch') return fetchSnippet(prepared)
  return pythonSnippet(prepared)
}
