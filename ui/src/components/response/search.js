// Literal, case-insensitive search over a response body of any size. The text is lower-cased once
// per body (code point by code point, so a match keeps its place and length in the text), every
// find is one indexOf over that copy, and the match count walks the text in slices that can yield
// between them, so typing a query never waits for a count over tens of megabytes.
import { countMatches, matchCap } from '../../lib/prettyJson.js'

const sliceLength = 1 << 21

// Lower-cases one code point at a time. Whole-text toLowerCase differs from that only for a capital
// sigma (its final form depends on the next letter) and for letters whose lower case is longer,
// such as "İ"; only texts holding such letters need the slow walk with a position map.
function lowerByCodePoint(text) {
  const fast = text.toLowerCase()
  if (fast.length === text.length && !text.includes('\u03a3')) return { lowered: fast, starts: null, ends: null }
  const parts = []
  const starts = []
  const ends = []
  for (let i = 0; i < text.length; ) {
    const code = text.codePointAt(i)
    const width = code > 0xffff ? 2 : 1
    const lower = String.fromCodePoint(code).toLowerCase()
    parts.push(lower)
    for (let k = 0; k < lower.length; k += 1) {
      starts.push(i)
      ends.push(i + width)
    }
    i += width
  }
  return { lowered: parts.join(''), starts: Int32Array.from(starts), ends: Int32Array.from(ends) }
}

export function lowerQuery(query) {
  let out = ''
  for (const ch of query) out += ch.toLowerCase()
  return out
}

export class LiteralSearch {
  constructor(text) {
    this.text = text
    this.folded = null
    this.query = ''
    this.needle = ''
    this.walked = null
  }

  fold() {
    if (!this.folded) this.folded = lowerByCodePoint(this.text)
    return this.folded
  }

  // Text positions to and from positions in the lower-cased copy.
  toFolded(pos) {
    const { starts } = this.fold()
    if (!starts) return pos
    let lo = 0
    let hi = starts.length
    while (lo < hi) {
      const mid = (lo + hi) >> 1
      if (starts[mid] < pos) lo = mid + 1
      else hi = mid
    }
    return lo
  }

  range(at, length) {
    const { starts, ends } = this.fold()
    if (!starts) return { from: at, to: at + length }
    return { from: starts[at], to: ends[at + length - 1] }
  }

  setQuery(query) {
    if (query === this.query) return
    this.query = query
    this.needle = lowerQuery(query)
    this.walked = null
  }

  // The first match that starts at or after `pos`.
  firstFrom(pos) {
    if (this.needle === '') return null
    const at = this.fold().lowered.indexOf(this.needle, this.toFolded(pos))
    return at < 0 ? null : this.range(at, this.needle.length)
  }

  // The last match that ends at or before `pos`.
  lastBefore(pos) {
    if (this.needle === '') return null
    const start = this.toFolded(pos) - this.needle.length
    if (start < 0) return null
    const at = this.fold().lowered.lastIndexOf(this.needle, start)
    return at < 0 ? null : this.range(at, this.needle.length)
  }

  // After the selection, else from the start; null when that is the selection itself.
  next(from, to) {
    const found = this.firstFrom(to) ?? this.firstFrom(0)
    return found && (found.from !== from || found.to !== to) ? found : null
  }

  // Before the selection, else the last of the text; null when that is the selection itself.
  prev(from, to) {
    const found = this.lastBefore(from) ?? this.lastBefore(this.text.length)
    return found && (found.from !== from || found.to !== to) ? found : null
  }

  // Walks the matches from the start, one after another without overlap, until the cap. Each call
  // goes on where the last stopped and returns once `deadline` (a performance.now() time) has
  // passed; it returns true when the walk is complete.
  walk(deadline = Infinity) {
    if (!this.walked) this.walked = { starts: [], pos: 0, done: this.needle === '' }
    const state = this.walked
    const { lowered } = this.fold()
    const needle = this.needle
    while (!state.done) {
      // One slice: the matches that start before its end.
      const end = Math.min(lowered.length, state.pos + sliceLength)
      const piece = lowered.slice(state.pos, Math.min(lowered.length, end + needle.length - 1))
      let at = piece.indexOf(needle)
      let after = 0
      while (at >= 0 && state.pos + at < end) {
        state.starts.push(this.range(state.pos + at, needle.length).from)
        if (state.starts.length >= matchCap) {
          state.done = true
          break
        }
        after = at + needle.length
        at = piece.indexOf(needle, after)
      }
      if (!state.done) {
        // Go on at the next match found past the slice, else past the slice and the last match.
        state.pos = at >= 0 ? state.pos + at : Math.max(end, state.pos + after)
        if (state.pos >= lowered.length) state.done = true
      }
      if (!state.done && performance.now() >= deadline) return false
    }
    return true
  }

  // The count for a selection starting at `from`; valid once `walk` has completed.
  stats(from) {
    if (this.needle === '') return { index: 0, total: 0 }
    return countMatches(this.walked?.starts ?? [], from)
  }
}
