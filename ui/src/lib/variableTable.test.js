import { describe, expect, it } from 'vitest'
import { addVariable, editVariable, removeVariable, renameVariable, retypeVariable } from './variableTable.js'

describe('variable table edits', () => {
  it('adds the first free name, last, with an empty text', () => {
    expect(addVariable({})).toEqual({ variable: '' })
    expect(Object.keys(addVariable({ variable: 'a', 'variable-2': 'b' }))).toEqual(['variable', 'variable-2', 'variable-3'])
    expect(Object.keys(addVariable({ 'variable-2': 'b' }))).toEqual(['variable-2', 'variable'])
  })
  it('renames in place, trimmed, refusing blanks and taken names', () => {
    const map = { a: '1', b: { keychain: 'k' }, c: '3' }
    const renamed = renameVariable(map, 'a', ' z ')
    expect(Object.entries(renamed.map)).toEqual([['z', '1'], ['b', { keychain: 'k' }], ['c', '3']])
    expect(renameVariable(map, 'a', 'b')).toEqual({ message: 'Variable “b” already exists' })
    expect(renameVariable(map, 'a', '   ')).toEqual({ message: 'Variable name is required' })
    expect(renameVariable(map, 'a', 'a')).toEqual({})
    expect(map).toEqual({ a: '1', b: { keychain: 'k' }, c: '3' })
  })
  it('switching the type keeps the text; edits keep the type', () => {
    expect(retypeVariable({ a: 'abc' }, 'a', 'keychain')).toEqual({ a: { keychain: 'abc' } })
    expect(retypeVariable({ a: { keychain: 'abc' } }, 'a', 'plain')).toEqual({ a: 'abc' })
    expect(editVariable({ a: { keychain: 'x' } }, 'a', 'svc/acct')).toEqual({ a: { keychain: 'svc/acct' } })
    expect(removeVariable({ a: '1', b: '2' }, 'a')).toEqual({ b: '2' })
  })
})
