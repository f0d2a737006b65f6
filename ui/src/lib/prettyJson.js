// The text is walked once by character codes; the output is built line by line, and the lines are
// kept for the viewer (`linesOf`), which would otherwise split the joined text again.

const indents = ['']
function indentOf(depth) {
  while (indents.length <= depth) indents.push(indents[indents.length - 1] + '  ')
  return indents[depth]
}

function isHex(c) {
  return (c >= 48 && c <= 57) || (c >= 65 && c <= 70) || (c >= 97 && c <= 102)
}

// End of the string token that starts at `i` (a quote), or -1 when it is not one.
function stringEnd(text, i) {
  const n = text.length
  for (let j = i + 1; j < n; j += 1) {
    const c = text.charCodeAt(j)
    if (c === 34) return j + 1
    if (c < 32) return -1
    if (c === 92) {
      const e = text.charCodeAt(j + 1)
      if (e === 117) {
        if (!(isHex(text.charCodeAt(j + 2)) && isHex(text.charCodeAt(j + 3)) && isHex(text.charCodeAt(j + 4)) && isHex(text.charCodeAt(j + 5)))) return -1
        j += 5
      } else if (e === 34 || e === 92 || e === 47 || e === 98 || e === 102 || e === 110 || e === 114 || e === 116) {
        j += 1
      } else {
        return -1
      }
    }
  }
  return -1
}

function digitsEnd(text, j) {
  while (j < text.length) {
    const c = text.charCodeAt(j)
    if (c < 48 || c > 57) break
    j += 1
  }
  return j
}

// End of the number token that starts at `i`, or -1 when it is not one.
function numberEnd(text, i) {
  let j = i
  if (text.charCodeAt(j) === 45) j += 1
  const c = text.charCodeAt(j)
  if (c === 48) j += 1
  else if (c >= 49 && c <= 57) j = digitsEnd(text, j + 1)
  else return -1
  if (text.charCodeAt(j) === 46) {
    const k = digitsEnd(text, j + 1)
    if (k === j + 1) return -1
    j = k
  }
  const e = text.charCodeAt(j)
  if (e === 101 || e === 69) {
    j += 1
    const sign = text.charCodeAt(j)
    if (sign === 43 || sign === 45) j += 1
    const k = digitsEnd(text, j)
    if (k === j) return -1
    j = k
  }
  return j
}

// End of the scalar value that starts at `i`, or -1.
function scalarEnd(text, i) {
  const c = text.charCodeAt(i)
  if (c === 34) return stringEnd(text, i)
  if (c === 116) return text.startsWith('true', i) ? i + 4 : -1
  if (c === 102) return text.startsWith('false', i) ? i + 5 : -1
  if (c === 110) return text.startsWith('null', i) ? i + 4 : -1
  return numberEnd(text, i)
}

function skipBlanks(text, i) {
  while (i < text.length) {
    const c = text.charCodeAt(i)
    if (c === 32 || c === 9 || c === 10 || c === 13) i += 1
    else break
  }
  return i
}

// A walk over a JSON text that re-indents it: `lines` receives the re-indented lines up to about
// `limit` characters; past the limit the rest is still read, so that only JSON counts as JSON, but
// no more output is made, so a body of hundreds of megabytes costs one walk and a bounded head.
// `step(chars, headOnly)` reads on for about `chars` characters (or, with `headOnly`, until the
// head is made) and returns true once the walk is `done`; `ok` then tells whether it was JSON.
// `cut` tells whether lines were left out, and `rest` how many characters the head does not show.
function jsonWalk(text, limit) {
  const n = text.length
  const walk = { lines: [], cut: false, rest: 0, done: false, ok: false }
  const lines = walk.lines
  const closers = []
  let made = 0
  let emit = true
  let line = ''
  let i = skipBlanks(text, 0)
  let expectKey = false
  const push = (done) => {
    if (!emit) return
    lines.push(done)
    made += done.length + 1
    if (made >= limit && i < n) {
      emit = false
      walk.cut = true
      walk.rest = n - i
    }
  }
  const finish = (ok) => {
    walk.done = true
    walk.ok = ok
    return true
  }
  walk.step = (chars = Infinity, headOnly = false) => {
    if (walk.done) return true
    const stopAt = i + chars
    for (;;) {
      if (i >= stopAt || (headOnly && !emit)) return false
      if (expectKey) {
        if (text.charCodeAt(i) !== 34) return finish(false)
        const end = stringEnd(text, i)
        if (end < 0) return finish(false)
        if (emit) line += text.slice(i, end) + ': '
        i = skipBlanks(text, end)
        if (text.charCodeAt(i) !== 58) return finish(false)
        i = skipBlanks(text, i + 1)
        expectKey = false
      }
      // A value.
      const c = text.charCodeAt(i)
      if (c === 123 || c === 91) {
        const close = c === 123 ? 125 : 93
        const open = skipBlanks(text, i + 1)
        if (text.charCodeAt(open) === close) {
          if (emit) line += c === 123 ? '{}' : '[]'
          i = open + 1
        } else {
          i = open
          push(line + (c === 123 ? '{' : '['))
          closers.push(close)
          if (emit) line = indentOf(closers.length)
          expectKey = c === 123
          continue
        }
      } else {
        const end = scalarEnd(text, i)
        if (end < 0) return finish(false)
        if (emit) line += text.slice(i, end)
        i = end
      }
      // After a value: a comma, closers, or the end.
      for (;;) {
        i = skipBlanks(text, i)
        if (closers.length === 0) {
          if (i !== n) return finish(false)
          push(line)
          return finish(true)
        }
        const next = text.charCodeAt(i)
        const close = closers[closers.length - 1]
        if (next === 44) {
          i = skipBlanks(text, i + 1)
          push(line + ',')
          if (emit) line = indentOf(closers.length)
          expectKey = close === 125
          break
        }
        if (next !== close) return finish(false)
        i += 1
        push(line)
        closers.pop()
        if (emit) line = indentOf(closers.length) + (close === 125 ? '}' : ']')
      }
    }
  }
  return walk
}

// The re-indented text's first lines, up to about `limit` characters, or null when the text is not
// JSON (see `jsonWalk`).
export function prettyJsonHead(text, limit = Infinity) {
  if (typeof text !== 'string') return null
  const walk = jsonWalk(text, limit)
  walk.step()
  return walk.ok ? { lines: walk.lines, cut: walk.cut, rest: walk.rest } : null
}

// The lines of the re-indented text, or null when the text is not JSON.
export function prettyJsonLines(text) {
  return prettyJsonHead(text)?.lines ?? null
}

// The last text made here, with its lines.
let lastPretty = { text: null, lines: null }

// Re-indents a JSON text by two spaces without reading it into values: numbers keep every digit
// (no rounding past 2^53), strings keep their escapes and objects keep their key order, repeated
// keys included. Gives null when the text is not JSON.
export function prettyJson(text) {
  const lines = prettyJsonLines(text)
  if (lines === null) return null
  const joined = lines.join('\n')
  lastPretty = { text: joined, lines }
  return joined
}

// The lines of a text, split at line feeds, carriage returns and both together, as the code
// editor splits them; taken from the pretty printer when it made this very text.
export function linesOf(text) {
  if (text === lastPretty.text) return lastPretty.lines
  return text.includes('\r') ? text.split(/\r\n?|\n/) : text.split('\n')
}

// How much of a body the viewer draws: a whole document of tens of megabytes (millions of lines
// for the editor and the search) would hold the window for seconds and take gigabytes, so the
// viewer shows a head of this many characters and copies the whole body.
export const shownLimit = 1 << 20

// The pretty form's head for the viewer, joined (its lines go to `linesOf`), or null when the text
// is not JSON as far as it was read. The head is made at once; when more of the text is left to
// read, `pending` is the walk that finishes the check (`step`, then `ok`), which the viewer runs
// in slices after the head is drawn, so the first lines of a large body show without waiting.
export function prettyHead(text, limit = shownLimit) {
  if (typeof text !== 'string') return null
  const walk = jsonWalk(text, limit)
  walk.step(Infinity, true)
  if (walk.done && !walk.ok) return null
  const joined = walk.lines.join('\n')
  lastPretty = { text: joined, lines: walk.lines }
  return { text: joined, cut: walk.cut, rest: walk.rest, pending: walk.done ? null : walk }
}

// The walk that only tells whether a whole text is JSON (`step`, then `ok`), making no lines.
export function jsonCheck(text) {
  return jsonWalk(text, 0)
}

// The first `limit` characters of a text, never splitting a surrogate pair. `length` is the length
// of the whole when `text` is only its beginning.
export function rawHead(text, limit = shownLimit, length = text.length) {
  if (length <= limit) return { text, cut: false, rest: 0 }
  const code = text.charCodeAt(limit - 1)
  const end = code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit
  return { text: text.slice(0, end), cut: true, rest: length - end }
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
