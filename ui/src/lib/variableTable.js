// The edits of a variable map as the variable table makes them: each gives a whole new map (or a
// message when the edit is refused), and never changes the map it was given.
import { makeVariable, variableKind, variableText } from './variables.js'

export function addVariable(map) {
  let name = 'variable'
  for (let n = 2; Object.hasOwn(map, name); n += 1) name = `variable-${n}`
  return { ...map, [name]: '' }
}

export function removeVariable(map, name) {
  const next = { ...map }
  delete next[name]
  return next
}

// { map } when accepted, { message } when refused, {} when nothing changes.
export function renameVariable(map, oldName, typed) {
  const name = String(typed ?? '').trim()
  if (name === '') return { message: 'Variable name is required' }
  if (name === oldName) return {}
  if (Object.hasOwn(map, name)) return { message: `Variable “${name}” already exists` }
  return { map: Object.fromEntries(Object.entries(map).map(([key, value]) => [key === oldName ? name : key, value])) }
}

export function retypeVariable(map, name, kind) {
  return { ...map, [name]: makeVariable(kind, variableText(map[name])) }
}

export function editVariable(map, name, text) {
  return { ...map, [name]: makeVariable(variableKind(map[name]), text) }
}
