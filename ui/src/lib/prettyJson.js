// Re-indents a JSON text by two spaces without reading it into values: numbers keep every digit
// (no rounding past 2^53), strings keep their escapes and objects keep their key order, repeated keys
// included. Gives null when the text is not JSON.

const stringToken = /"(?:[^"\\\u0000-\u001f]|\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4}))*"/y
const numberToken = /-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?/y
const literalToken = /true|false|null/y

export function prettyJson(text) {
  if (typeof text !== 'string') return null
  const n = text.length
  const out = []
  const stack = []
  const indents = ['\n']
  const indent = (depth) => {
    while (indents.length <= depth) indents.push(indents[indents.length - 1] + '  ')
    return indents[depth]
  }
  let i = 0
  const skip = () => {
    while (i < n) {
      const c = text.charCodeAt(i)
      if (c === 32 || c === 9 || c === 10 || c === 13) i += 1
      else break
    }
  }
  const token = (pattern) => {
    pattern.lastIndex = i
    const match = pattern.exec(text)
    if (!match) return null
    i = pattern.lastIndex
    return match[0]
  }
  let expect = 'value'
  for (;;) {
    skip()
    if (expect === 'key') {
      const key = text[i] === '"' ? token(stringToken) : null
      if (key === null) return null
      skip()
      if (text[i] !== ':') return null
      i += 1
      out.push(key, ': ')
      expect = 'value'
      continue
    }
    if (expect === 'value') {
      const c = text[i]
      if (c === '{' || c === '[') {
        i += 1
        skip()
        const close = c === '{' ? '}' : ']'
        if (text[i] === close) {
          i += 1
          out.push(c + close)
          expect = 'after'
          continue
        }
        stack.push(close)
        out.push(c, indent(stack.length))
        expect = c === '{' ? 'key' : 'value'
        continue
      }
      const value = c === '"' ? token(stringToken) : c === 't' || c === 'f' || c === 'n' ? token(literalToken) : token(numberToken)
      if (value === null) return null
      out.push(value)
      expect = 'after'
      continue
    }
    // after a value
    if (stack.length === 0) return i === n ? out.join('') : null
    const c = text[i]
    const close = stack[stack.length - 1]
    if (c === ',') {
      i += 1
      out.push(',', indent(stack.length))
      expect = close === '}' ? 'key' : 'value'
    } else if (c === close) {
      i += 1
      stack.pop()
      out.push(indent(stack.length), c)
    } else {
      return null
    }
  }
}

// Position of the current match among the first 1000 matches: `starts` yields match starts in order.
export const matchCap = 1000

export function countMatches(starts, selectionFrom) {
  let total = 0
  let index = 0
  for (const from of starts) {
    total += 1
    if (from <= selectionFrom) index += 1
    if (total >= matchCap) break
  }
  return { index, total }
}

export function searchCountText({ index, total }) {
  if (total === 0) return '0/0'
  return `${index}/${total}${total === matchCap ? '+' : ''}`
}
