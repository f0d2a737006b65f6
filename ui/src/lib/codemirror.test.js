import { describe, expect, it } from 'vitest'
import { Text } from '@codemirror/state'
import { docLooksLikeJson, looksLikeJson } from './codemirror.js'

const doc = (text) => Text.of(text.split('\n'))

describe('docLooksLikeJson', () => {
  it('gives what looksLikeJson gives for the same text', () => {
    for (const text of ['', '   ', '\n\n  [1, 2]', '{"a": 1}', 'hello', '\n  \n x{', '  \n{\n}']) {
      expect(docLooksLikeJson(doc(text))).toBe(looksLikeJson(text))
    }
  })

  it('finds the first mark past many blank lines', () => {
    expect(docLooksLikeJson(doc(`${'\n'.repeat(5000)}  [`))).toBe(true)
    expect(docLooksLikeJson(doc(`${' \n'.repeat(5000)}a[`))).toBe(false)
  })
})
