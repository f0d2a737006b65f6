import { describe, expect, it } from 'vitest'
import { EditorState } from '@codemirror/state'
import { SearchQuery } from '@codemirror/search'
import { LiteralSearch } from './search.js'

const walked = (text, query) => {
  const search = new LiteralSearch(text)
  search.setQuery(query)
  search.walk()
  return search
}
const starts = (text, query) => walked(text, query).walked.starts

describe('response body search', () => {
  it.each([
    ['abc also finds ABC', 'xABCabcAbC', 'abc', [1, 4, 7]],
    ['a.c is literal', 'abc a.c', 'a.c', [4]],
    ['a pattern is literal too', 'a+b (x)', '(x)', [4]],
    ['matches do not overlap', 'aaaaa', 'aa', [0, 2]],
    ['an upper-case query finds lower case', 'get user', 'USER', [4]],
    ['nothing', 'hello', 'xyz', []],
  ])('%s', (_, text, query, expected) => {
    expect(starts(text, query)).toEqual(expected)
  })

  it('stops counting at 1000 matches', () => {
    const search = walked('ab '.repeat(1500), 'AB')
    expect(search.stats(0)).toEqual({ index: 1, total: 1000 })
  })

  it('counts the position of the selected match', () => {
    const search = walked('x a x a x a', 'a')
    expect([search.stats(2), search.stats(6), search.stats(10)]).toEqual([
      { index: 1, total: 3 },
      { index: 2, total: 3 },
      { index: 3, total: 3 },
    ])
    expect(walked('abc', '').stats(0)).toEqual({ index: 0, total: 0 })
  })

  it('steps forward and back with wrap-around, and stays on a lone match', () => {
    const search = walked('a x a x a', 'A')
    expect(search.next(0, 0)).toEqual({ from: 0, to: 1 })
    expect(search.next(0, 1)).toEqual({ from: 4, to: 5 })
    expect(search.next(8, 9)).toEqual({ from: 0, to: 1 })
    expect(search.prev(0, 1)).toEqual({ from: 8, to: 9 })
    expect(search.prev(4, 5)).toEqual({ from: 0, to: 1 })
    const lone = walked('one match', 'match')
    expect(lone.next(0, 0)).toEqual({ from: 4, to: 9 })
    expect([lone.next(4, 9), lone.prev(4, 9)]).toEqual([null, null])
  })

  it('keeps places in texts whose lower case is longer or depends on context', () => {
    // "İ" lower-cases to two code units; a final capital sigma to "ς" when the whole text is lowered.
    const text = 'İx İSTANBUL ΟΔΟΣ οδοσ'
    expect(walked(text, 'istanbul').walked.starts).toEqual([])
    expect(walked(text, 'x').next(0, 0)).toEqual({ from: 1, to: 2 })
    expect(walked(text, 'stanbul').next(0, 0)).toEqual({ from: 4, to: 11 })
    expect(walked(text, 'ΟΔΟΣ').walked.starts).toEqual([12, 17])
    expect(walked(text, 'οδοσ').prev(0, 0)).toEqual({ from: 17, to: 21 })
  })

  it('finds matches across slice borders and yields between slices', () => {
    const text = 'x'.repeat((1 << 21) - 2) + 'NEEDLE' + 'y'.repeat(1 << 21) + 'needle'
    const search = new LiteralSearch(text)
    search.setQuery('needle')
    expect(search.walk(0)).toBe(false)
    let rounds = 1
    while (!search.walk(0)) rounds += 1
    expect(rounds).toBeGreaterThan(1)
    expect(search.walked.starts).toEqual([(1 << 21) - 2, text.length - 6])
  })

  it('agrees with the editor component over mixed texts', () => {
    let state = 7
    const next = (m) => {
      state = (state * 1103515245 + 12345) % 2147483648
      return state % m
    }
    const alphabet = ['a', 'A', 'b', 'B', ' ', '.', '\n', 'é', 'É', '"', 'ab', 'AB']
    for (let round = 0; round < 40; round += 1) {
      const text = Array.from({ length: 400 }, () => alphabet[next(alphabet.length)]).join('')
      const query = Array.from({ length: 1 + next(3) }, () => alphabet[next(4)]).join('')
      const doc = EditorState.create({ doc: text })
      const cursor = new SearchQuery({ search: query, caseSensitive: false, literal: true }).getCursor(doc)
      const expected = []
      for (let step = cursor.next(); !step.done && expected.length < 1000; step = cursor.next()) expected.push(step.value.from)
      expect(starts(text, query)).toEqual(expected)
    }
  })
})
