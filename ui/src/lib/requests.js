// Pure helpers over requests, request paths, examples and sync reports, shared by the workspace
// store and the components. None of them reaches the native side.
import { jsonCopy } from './ids.js'

export const methodOrder = ['DELETE', 'GET', 'HEAD', 'OPTIONS', 'PATCH', 'POST', 'PUT']

const volatileHeaders = new Set([
  'age', 'alt-svc', 'cache-control', 'connection', 'content-length', 'date', 'etag', 'expires',
  'keep-alive', 'last-modified', 'nel', 'pragma', 'report-to', 'reporting-endpoints', 'server',
  'server-timing', 'set-cookie', 'transfer-encoding', 'upgrade', 'vary', 'via', 'x-powered-by',
])

// ---- paths

export function folderOf(path) {
  const at = path.lastIndexOf('/')
  return at < 0 ? '' : path.slice(0, at)
}

export function fileNameOf(path) {
  return path.slice(path.lastIndexOf('/') + 1)
}

export function joinPath(folder, name) {
  return folder ? `${folder}/${name}` : name
}

function byCodeUnits(a, b) {
  return a < b ? -1 : a > b ? 1 : 0
}

// Every folder that holds an entry, with its ancestors, in plain character-code order.
export function folderList(entries) {
  const folders = new Set()
  for (const entry of entries) {
    const pieces = folderOf(entry.path).split('/').filter((piece) => piece !== '')
    for (let i = 1; i <= pieces.length; i += 1) folders.add(pieces.slice(0, i).join('/'))
  }
  return [...folders].sort(byCodeUnits)
}

// ---- tree

// One collator for every comparison: the same order as localeCompare, without building a
// collator per call.
const collator = new Intl.Collator()

function localeCompare(a, b) {
  return collator.compare(String(a), String(b))
}

export function requestComparator(sort) {
  if (sort === 'name') return (a, b) => localeCompare(a.request.name, b.request.name)
  if (sort === 'method') {
    return (a, b) =>
      methodOrder.indexOf(a.request.method) - methodOrder.indexOf(b.request.method) || localeCompare(a.path, b.path)
  }
  return (a, b) => localeCompare(a.path, b.path)
}

// The part of the tree that does not depend on which entries a filter lists: the folders in order
// with their children, every folder's own entries sorted, and for every entry the folders it brings
// into the tree and the folders whose count it adds to. Built once per entry list and sort mode, so
// each keystroke of a filter only walks it (`indexRows`).
export function treeIndex(entries, sort = 'path') {
  const folders = folderList(entries)
  const folderId = new Map(folders.map((folder, id) => [folder, id]))
  const children = folders.map(() => [])
  const rootChildren = []
  folders.forEach((folder, id) => {
    const parent = folderOf(folder)
    if (parent === '') rootChildren.push(id)
    else children[folderId.get(parent)].push(id)
  })
  const byFolder = new Map()
  const present = new Array(entries.length)
  const counted = new Array(entries.length)
  entries.forEach((entry, i) => {
    const path = entry.path
    const folder = folderOf(path)
    if (!byFolder.has(folder)) byFolder.set(folder, [])
    byFolder.get(folder).push(i)
    // A folder counts every entry whose path starts with it and "/".
    const mine = []
    for (let at = path.indexOf('/'); at >= 0; at = path.indexOf('/', at + 1)) {
      const id = folderId.get(path.slice(0, at))
      if (id !== undefined) mine.push(id)
    }
    counted[i] = mine
    // The folders listed for it: the leading runs of its folder's non-empty pieces. For a plain
    // path these are the counted folders again.
    if (folder === '' || (folder[0] !== '/' && !folder.includes('//') && !folder.endsWith('/'))) {
      present[i] = null
    } else {
      const pieces = folder.split('/').filter((piece) => piece !== '')
      present[i] = pieces.map((_, n) => folderId.get(pieces.slice(0, n + 1).join('/')))
    }
  })
  const compare = requestComparator(sort)
  const own = (folder) => (byFolder.get(folder) ?? []).sort((a, b) => compare(entries[a], entries[b]) || a - b)
  return {
    entries,
    folders,
    children,
    rootChildren,
    rootEntries: own(''),
    folderEntries: folders.map(own),
    present,
    counted,
    requestRows: new Array(entries.length),
  }
}

// Rows of an index for the entries whose positions `listed` holds (all of them when it is null),
// in display order: at every level the sub-folders first, then the folder's own requests.
export function indexRows(index, listed = null, { collapsed = new Set(), filtering = false } = {}) {
  const { entries, folders, children, present, counted, requestRows } = index
  const shown = listed === null ? null : new Uint8Array(entries.length)
  const presence = new Int32Array(folders.length)
  const counts = new Int32Array(folders.length)
  const add = (i) => {
    for (const id of counted[i]) counts[id] += 1
    for (const id of present[i] ?? counted[i]) presence[id] += 1
  }
  if (listed === null) for (let i = 0; i < entries.length; i += 1) add(i)
  else {
    for (const i of listed) {
      shown[i] = 1
      add(i)
    }
  }
  const rows = []
  const walk = (ids, own, depth) => {
    for (const id of ids) {
      if (presence[id] === 0) continue
      const folder = folders[id]
      const isCollapsed = !filtering && collapsed.has(folder)
      rows.push({ kind: 'folder', path: folder, name: fileNameOf(folder), depth, count: counts[id], collapsed: isCollapsed })
      if (!isCollapsed) walk(children[id], index.folderEntries[id], depth + 1)
    }
    for (const i of own) {
      if (shown !== null && !shown[i]) continue
      // A request's row never changes within one index, so it is made once: typing makes no garbage.
      let row = requestRows[i]
      if (row === undefined) requestRows[i] = row = { kind: 'request', entry: entries[i], depth }
      rows.push(row)
    }
  }
  walk(index.rootChildren, index.rootEntries, 0)
  return rows
}

export function treeRows(entries, { collapsed = new Set(), sort = 'path', filtering = false } = {}) {
  return indexRows(treeIndex(entries, sort), null, { collapsed, filtering })
}

// ---- new requests

export function emptyScript() {
  return { pre_request: '', post_response: '' }
}

export function blankRequest() {
  return {
    name: 'New request',
    notes: '',
    method: 'GET',
    url: '',
    headers: {},
    auth: null,
    params: {},
    body: null,
    body_mode: 'auto',
    form_data: [],
    examples: [],
    capture: {},
    script: emptyScript(),
  }
}

export function newRequestFileName(entries) {
  const taken = new Set(entries.map((entry) => entry.path))
  if (!taken.has('new-request.yaml')) return 'new-request.yaml'
  for (let n = 2; ; n += 1) {
    const name = `new-request-${n}.yaml`
    if (!taken.has(name)) return name
  }
}

// ---- body conversions

export function graphqlBody(query, variables) {
  const body = { query }
  if (variables.trim() !== '') {
    try {
      body.variables = JSON.parse(variables)
    } catch {
      body.variables = variables
    }
  }
  return body
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

export function graphqlFields(body) {
  if (body === null || typeof body !== 'object') return { query: '', variables: '' }
  const query = typeof body.query === 'string' ? body.query : ''
  const vars = body.variables
  let variables = ''
  if (typeof vars === 'string') variables = vars
  else if (vars !== undefined && vars !== null) variables = JSON.stringify(vars, null, 2)
  return { query, variables }
}

export function formPairs(body) {
  if (typeof body === 'string') {
    return body
      .split(/[\n&]/)
      .map((piece) => piece.trim())
      .filter((piece) => piece !== '')
      .map((piece) => {
        const at = piece.indexOf('=')
        return at < 0 ? [piece, ''] : [piece.slice(0, at), piece.slice(at + 1)]
      })
  }
  if (isObject(body)) {
    return Object.entries(body).map(([name, value]) => [
      name,
      value === null || value === undefined ? '' : typeof value === 'object' ? JSON.stringify(value) : String(value),
    ])
  }
  return []
}

// ---- examples

export function isVolatileHeader(name) {
  const lower = name.toLowerCase()
  return volatileHeaders.has(lower) || lower.startsWith('cf-') || lower.startsWith('x-ratelimit-')
}

function freeName(base, examples) {
  const taken = new Set(examples.map((example) => example.name))
  if (!taken.has(base)) return base
  for (let n = 2; ; n += 1) if (!taken.has(`${base} ${n}`)) return `${base} ${n}`
}

export function exampleFromResponse(request, response) {
  const headers = {}
  for (const [name, value] of response.headers ?? []) {
    if (isVolatileHeader(name)) continue
    delete headers[name]
    headers[name] = value
  }
  let body = response.body
  if (body === '' || body === null || body === undefined) body = null
  else if (body.trim() !== '') {
    try {
      body = JSON.parse(body)
    } catch {
      // a text body stays text
    }
  }
  return {
    name: freeName(`Response ${response.status}`, request.examples ?? []),
    status: response.status,
    headers,
    body,
    when: null,
  }
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b)

// Three-way merge of recorded examples: local edits stay, incoming changes that do not clash are
// taken, and a clash keeps both under a free name, so no recording is ever lost.
export function mergeRecordedExamples(current, baseline, incoming) {
  const result = jsonCopy(current ?? [])
  const base = baseline ?? []
  const inc = incoming ?? []
  const baseByName = (name) => base.find((example) => example.name === name)
  const incomingNames = new Set(inc.map((example) => example.name))
  for (const example of base) {
    if (incomingNames.has(example.name)) continue
    const at = result.findIndex((own) => same(own, example))
    if (at >= 0) result.splice(at, 1)
  }
  inc.forEach((example, index) => {
    const baseline = baseByName(example.name)
    if ((baseline && same(example, baseline)) || result.some((own) => same(own, example))) return
    const at = result.findIndex((own) => own.name === example.name)
    if (at >= 0 && baseline && same(result[at], baseline)) {
      result[at] = jsonCopy(example)
      return
    }
    const placed = { ...jsonCopy(example), name: freeName(example.name, result) }
    const later = new Set(inc.slice(index + 1).map((next) => next.name))
    const before = result.findIndex((own) => later.has(own.name))
    if (before < 0) result.push(placed)
    else result.splice(before, 0, placed)
  })
  return jsonCopy(result)
}

// ---- sync

export function syncSummary(report) {
  const parts = []
  if (report.pulled?.length) parts.push(`Pulled ${report.pulled.length}`)
  if (report.pushed?.length) parts.push(`Pushed ${report.pushed.length}`)
  const deleted = (report.deletedLocal?.length ?? 0) + (report.deletedRemote?.length ?? 0)
  if (deleted) parts.push(`Deleted ${deleted}`)
  return parts.length ? parts.join(' \u00b7 ') : 'Nothing to sync'
}
