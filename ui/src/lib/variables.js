// {{name}} references: the page's own reading of them for previews, highlighting and tooltips.
// The native resolver decides what is actually sent; the page never reads a keychain value.

const bullets = '\u2022\u2022\u2022\u2022'

// "{{", blanks, the shortest run without braces, blanks, "}}".
const reference = () => /\{\{\s*([^{}]+?)\s*\}\}/g

export function variableKind(value) {
  return typeof value === 'string' ? 'plain' : 'keychain'
}

export function variableText(value) {
  return typeof value === 'string' ? value : value?.keychain
}

export function makeVariable(kind, text) {
  return kind === 'plain' ? text : { keychain: text }
}

// Searched like the native resolver: runtime, environment, collection, then globals.
export function makeLookup(globals, collection, environment, runtime) {
  const scopes = [runtime, environment, collection, globals]
  return (name) => {
    for (const scope of scopes) {
      if (!scope || !Object.prototype.hasOwnProperty.call(scope, name)) continue
      const value = scope[name]
      if (value !== null && value !== undefined) return value
    }
    return undefined
  }
}

function found(value) {
  return value !== null && value !== undefined
}

export function previewVariables(text, lookup) {
  const missing = []
  const out = text.replace(reference(), (whole, name) => {
    const value = lookup(name)
    if (!found(value)) {
      missing.push(name)
      return whole
    }
    return typeof value === 'string' ? value : bullets
  })
  return { text: out, missing }
}

export function variableSegments(text, lookup) {
  const segments = []
  let at = 0
  for (const match of text.matchAll(reference())) {
    if (match.index > at) segments.push({ text: text.slice(at, match.index), kind: 'plain' })
    segments.push({ text: match[0], kind: found(lookup(match[1])) ? 'variable' : 'missing' })
    at = match.index + match[0].length
  }
  if (at < text.length) segments.push({ text: text.slice(at), kind: 'plain' })
  if (segments.length === 0) segments.push({ text, kind: 'plain' })
  return segments
}

export function describeVariable(name, lookup) {
  const value = lookup(name)
  if (!found(value)) return `${name} is not defined`
  if (typeof value !== 'string') return `${name} = ${bullets} (keychain)`
  if (value === '') return `${name} = "" (empty)`
  return `${name} = ${value}`
}
