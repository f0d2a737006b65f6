import { describe, expect, it } from 'vitest'
import { countMatches, prettyJson, searchCountText } from './prettyJson.js'

describe('prettyJson', () => {
  it.each([
    ['[1,2]', '[\n  1,\n  2\n]'],
    ['{}', '{}'],
    [' { "a" : [ ] , "b":{"c":null}} ', '{\n  "a": [],\n  "b": {\n    "c": null\n  }\n}'],
    ['12345678901234567890', '12345678901234567890'],
    ['{"z":1,"a":2,"z":3}', '{\n  "z": 1,\n  "a": 2,\n  "z": 3\n}'],
    ['[1.10, 1e400, "\\u00e9\\n"]', '[\n  1.10,\n  1e400,\n  "\\u00e9\\n"\n]'],
  ])('re-indents %j keeping every token as received', (text, expected) => {
    expect(prettyJson(text)).toBe(expected)
  })

  it('matches JSON.stringify for ordinary documents', () => {
    const value = { name: 'x', list: [1, { deep: [true, false, null] }], empty: {}, text: 'a "quoted" \\ word' }
    expect(prettyJson(JSON.stringify(value))).toBe(JSON.stringify(value, null, 2))
  })

  it.each(['', 'hello', '{"a":1,}', '[1 2]', '{a:1}', '01', '"\u0001"', '[1]x', '{"a"}', 'tru'])('%j is not JSON', (text) => {
    expect(prettyJson(text)).toBeNull()
  })
})

describe('search counting', () => {
  const starts = (n) => Array.from({ length: n }, (_, i) => i * 10)
  it.each([
    [starts(3), 0, { index: 1, total: 3 }, '1/3'],
    [starts(3), 10, { index: 2, total: 3 }, '2/3'],
    [starts(1500), 0, { index: 1, total: 1000 }, '1/1000+'],
    [[], 0, { index: 0, total: 0 }, '0/0'],
  ])('%#', (list, from, stats, text) => {
    expect(countMatches(list, from)).toEqual(stats)
    expect(searchCountText(stats)).toBe(text)
  })
})
