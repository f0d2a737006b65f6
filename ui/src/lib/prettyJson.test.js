import { describe, expect, it } from 'vitest'
import { countMatches, jsonCheck, linesOf, prettyHead, prettyJson, prettyJsonHead, prettyJsonLines, rawHead, searchCountText, shownLimit } from './prettyJson.js'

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

describe('the head the viewer draws', () => {
  const big = `[${Array.from({ length: 40000 }, (_, i) => `{"i":${i},"tags":["a","b"]}`).join(',')}]`

  it('is the whole pretty form while that stays under the limit', () => {
    const head = prettyHead('{"a":[1,2]}')
    expect(head).toEqual({ text: prettyJson('{"a":[1,2]}'), cut: false, rest: 0, pending: null })
    expect(linesOf(head.text)).toEqual(prettyJsonLines('{"a":[1,2]}'))
  })

  it('stops a long pretty form at the first line that reaches the limit', () => {
    const full = prettyJson(big)
    const head = prettyJsonHead(big, 1000)
    const joined = head.lines.join('\n')
    expect(head.cut).toBe(true)
    expect(full.startsWith(joined + '\n')).toBe(true)
    expect(joined.length + 1).toBeGreaterThanOrEqual(1000)
    expect(joined.length - head.lines[head.lines.length - 1].length).toBeLessThan(1000)
    expect(head.rest).toBeGreaterThan(0)
    expect(head.rest).toBeLessThan(big.length)
  })

  it('reads the whole text past the limit, so a broken tail is not JSON', () => {
    expect(prettyJsonHead(big.slice(0, -1), 1000)).toBeNull()
    expect(prettyJsonHead(`${big.slice(0, -1)},}]`, 1000)).toBeNull()
    expect(prettyJsonHead(`${big} x`, 1000)).toBeNull()
    const head = prettyHead(big)
    expect(head.cut).toBe(true)
    expect(head.text.length).toBeLessThan(shownLimit + 100)
  })

  it('makes the head at once and leaves the rest of the check to a walk run in slices', () => {
    const head = prettyHead(big)
    expect(prettyJson(big).startsWith(`${head.text}\n`)).toBe(true)
    let slices = 1
    while (!head.pending.step(100000)) slices += 1
    expect(slices).toBeGreaterThan(3)
    expect(head.pending.ok).toBe(true)
    expect(head.pending.lines.join('\n')).toBe(head.text)

    const broken = prettyHead(`${big.slice(0, -1)},}]`)
    expect(broken.text).toBe(head.text)
    broken.pending.step()
    expect(broken.pending).toMatchObject({ done: true, ok: false })
    expect(prettyHead('{"a":1,}')).toBeNull()
  })

  it('cuts a raw text at the limit, never inside a surrogate pair', () => {
    expect(rawHead('abc', 5)).toEqual({ text: 'abc', cut: false, rest: 0 })
    expect(rawHead('abcdef', 4)).toEqual({ text: 'abcd', cut: true, rest: 2 })
    expect(rawHead('abc\u{1F600}x', 4)).toEqual({ text: 'abc', cut: true, rest: 3 })
    expect(rawHead('x'.repeat(shownLimit + 1)).text.length).toBe(shownLimit)
  })

  it('counts the rest from the whole when given only its beginning', () => {
    expect(rawHead('abcdef', 4, 10)).toEqual({ text: 'abcd', cut: true, rest: 6 })
    expect(rawHead('abc', 4, 3)).toEqual({ text: 'abc', cut: false, rest: 0 })
  })
})

describe('jsonCheck', () => {
  it.each([
    ['[1,{"a":"b"}]', true],
    [' {"a": [true, null, -1.5e3]} ', true],
    ['[1,2', false],
    ['{"a" 1}', false],
    ['', false],
  ])('tells whether %j is JSON, in slices or at once', (text, ok) => {
    const whole = jsonCheck(text)
    expect(whole.step()).toBe(true)
    expect(whole.ok).toBe(ok)
    const sliced = jsonCheck(text)
    let steps = 0
    while (!sliced.step(2)) steps += 1
    expect(sliced.ok).toBe(ok)
    expect(steps).toBeLessThanOrEqual(text.length)
  })

  it('makes no lines of a large text', () => {
    const text = `[${'1,'.repeat(100000)}1]`
    const walk = jsonCheck(text)
    walk.step()
    expect(walk.ok).toBe(true)
    expect(walk.lines.length).toBeLessThanOrEqual(1)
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
