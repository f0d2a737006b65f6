// Per-keystroke cost of the request tree's filter at 10,000 requests in node (run by hand:
// node bench/ui/tree_filter.mjs). The floor is one includes() test per entry over lower-cased paths
// made beforehand, the least any filter of that list can do per keystroke.
import { folderList, folderOf, fileNameOf, indexRows, requestComparator, treeIndex } from '../../ui/src/lib/requests.js'
import { entryFilter, filterEntries } from '../../ui/src/lib/tree.js'

const entries = Array.from({ length: 10000 }, (_, i) => ({
  path: `many/f${String(i % 100).padStart(2, '0')}/r${String(i).padStart(5, '0')}.yaml`,
  request: { name: `Request ${i}`, method: 'GET' },
}))

// The previous rows: every folder row scanned all requests for its count.
function scanningRows(list, { collapsed = new Set(), sort = 'path', filtering = false } = {}) {
  const folders = folderList(list)
  const compare = requestComparator(sort)
  const rows = []
  const walk = (current, depth) => {
    for (const folder of folders) {
      if (folderOf(folder) !== current) continue
      const isCollapsed = !filtering && collapsed.has(folder)
      const count = list.filter((e) => e.path.startsWith(`${folder}/`)).length
      rows.push({ kind: 'folder', path: folder, name: fileNameOf(folder), depth, count, collapsed: isCollapsed })
      if (!isCollapsed) walk(folder, depth + 1)
    }
    for (const e of list.filter((e) => folderOf(e.path) === current).sort(compare)) rows.push({ kind: 'request', entry: e, depth })
  }
  walk('', 0)
  return rows
}

const keys = ['reque', 'reques', 'request', 'request ', 'request 1', 'request 12', 'request 1', 'r', '']
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1]
const time = (fn) => {
  const runs = []
  for (let round = 0; round < 15; round += 1) {
    const t = performance.now()
    fn()
    runs.push((performance.now() - t) / keys.length)
  }
  return median(runs)
}

const lowered = entries.map((e) => e.path.toLowerCase())
const floor = time(() => keys.forEach((k) => lowered.filter((p) => p.includes(k))))
const before = time(() => keys.forEach((k) => scanningRows(k ? filterEntries(entries, k, '') : entries, { filtering: k !== '' })))
const t0 = performance.now()
const index = treeIndex(entries, 'path')
const match = entryFilter(entries)
const build = performance.now() - t0
const after = time(() => keys.forEach((k) => indexRows(index, k ? match(k, '') : null, { filtering: k !== '' })))
console.log(`floor (one includes() per entry): ${floor.toFixed(2)} ms per keystroke`)
console.log(`scanning rows:  ${before.toFixed(2)} ms per keystroke (${(before / floor).toFixed(1)}x floor)`)
console.log(`indexed rows:   ${after.toFixed(2)} ms per keystroke (${(after / floor).toFixed(1)}x floor); index built once in ${build.toFixed(1)} ms`)
