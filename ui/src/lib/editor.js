// Pure rules of the request editor: new entry names, key renames and the auth templates.
export function freeKey(map, base) {
  if (!Object.prototype.hasOwnProperty.call(map, base)) return base
  for (let n = 2; ; n += 1) if (!Object.prototype.hasOwnProperty.call(map, `${base}-${n}`)) return `${base}-${n}`
}

// Gives the new map, or null when the rename is refused (blank, unchanged or taken).
export function renameKey(map, oldKey, typed) {
  const key = typed.trim()
  if (key === '' || key === oldKey || Object.prototype.hasOwnProperty.call(map, key)) return null
  const out = {}
  for (const [name, value] of Object.entries(map)) if (name !== oldKey) out[name] = value
  out[key] = map[oldKey]
  return out
}

export const authChoices = [
  { value: 'inherit', label: 'Inherit collection / none' },
  { value: 'bearer', label: 'Bearer token' },
  { value: 'basic', label: 'Basic auth' },
  { value: 'apikey', label: 'API key' },
]

export function authTemplate(choice) {
  if (choice === 'bearer') return { type: 'bearer', token: '' }
  if (choice === 'basic') return { type: 'basic', username: '', password: '' }
  if (choice === 'apikey') return { type: 'apikey', key: '', value: '', in: 'header' }
  return null
}

// The display form of a stored body.
export function bodyDisplay(body) {
  if (body === null || body === undefined) return ''
  if (typeof body === 'string') return body
  return JSON.stringify(body, null, 2)
}

// What typing stores as the body in the text modes.
export function storedBody(text, mode) {
  if (text.trim() === '') return null
  if (mode === 'urlencoded') return text
  try {
    return JSON.parse(text.trim())
  } catch {
    return text
  }
}

export function freeExampleName(examples) {
  const taken = new Set(examples.map((example) => example.name))
  if (!taken.has('Example')) return 'Example'
  for (let n = 2; ; n += 1) if (!taken.has(`Example ${n}`)) return `Example ${n}`
}
