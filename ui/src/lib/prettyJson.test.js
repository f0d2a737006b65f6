import { describe, expect, it } from 'vitest'
import { countMatches, linesOf, prettyJson, prettyJsonLines, searchCountText } from './prettyJson.js'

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

describe('prettyJson over generated documents', () => {
  let state = 11
  const next = (m) => {
    state = (state * 1103515245 + 12345) % 2147483648
    return state % m
  }
  // Written as JSON.stringify writes them; other spellings come in through the breakers.
  const scalars = ['0', '-1', '3.25', '12', 'true', 'false', 'null', '""', '"a\\"b"', '"\\n"', '"é"']
  const value = (depth) => {
    const kind = depth > 3 ? 0 : next(3)
    if (kind === 0) return scalars[next(scalars.length)]
    const blank = () => [' ', '', '\n', '\t', '\r\n'][next(5)]
    const items = Array.from({ length: next(4) }, (_, i) => (kind === 1 ? value(depth + 1) : `"k${i}"${blank()}:${blank()}${value(depth + 1)}`))
    return kind === 1 ? `[${blank()}${items.join(`${blank()},`)}]` : `{${items.join(`,${blank()}`)}${blank()}}`
  }
  const breakers = ['', ',', '}', ']', '"', '01', '-', '1.', '1e', '1e5', '-0.5E-3', '"\\u00e9"', '"\\u00g9"', 'tru', '\\x', '\u0001', ':']

  it('indents like JSON.stringify, and takes exactly what JSON.parse takes', () => {
    for (let round = 0; round < 300; round += 1) {
      const text = value(0)
      expect(prettyJson(text)).toBe(JSON.stringify(JSON.parse(text), null, 2))
      const at = next(text.length + 1)
      const broken = text.slice(0, at) + breakers[next(breakers.length)] + text.slice(at + next(2))
      let parses = true
      try {
        JSON.parse(broken)
      } catch {
        parses = false
      }
      expect(prettyJson(broken) !== null).toBe(parses)
    }
  })

  it('hands the viewer the lines it made, and splits any other text as the editor does', () => {
    const pretty = prettyJson('{"a":[1,2]}')
    expect(linesOf(pretty)).toBe(linesOf(pretty))
    expect(linesOf(pretty)).toEqual(prettyJsonLines('{"a":[1,2]}'))
    expect(linesOf('a\r\nb\rc\nd')).toEqual(['a', 'b', 'c', 'd'])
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
