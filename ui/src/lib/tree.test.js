import { describe, expect, it } from 'vitest'
import { fileNameOf, folderList, folderOf, indexRows, requestComparator, treeIndex, treeRows } from './requests.js'
import { entryFilter, filterEntries, menuPosition, normalizeFolderName } from './tree.js'
import { freeKey, renameKey, authTemplate, storedBody, freeExampleName } from './editor.js'
import { exchangeBodyText, routePath, routeRows, saveBlocker } from './mockPanel.js'

const entry = (path, method = 'GET', name = fileNameOf(path)) => ({ path, request: { name, method } })

describe('request tree', () => {
  it('filters by path or name, case-insensitively, and by exact method', () => {
    const entries = [entry('users/list.yaml'), entry('a/x.yaml', 'GET', 'Get user'), entry('users/create.yaml', 'POST'), entry('other.yaml')]
    expect(filterEntries(entries, ' USER ', '').map((e) => e.path)).toEqual(['users/list.yaml', 'a/x.yaml', 'users/create.yaml'])
    const rows = treeRows(filterEntries(entries, '', 'GET'), { filtering: true })
    expect(rows.find((row) => row.path === 'users').count).toBe(1)
  })

  it('a filtered tree shows collapsed folders open', () => {
    const entries = [entry('a/b/c.yaml')]
    expect(treeRows(entries, { collapsed: new Set(['a']) }).length).toBe(1)
    expect(treeRows(filterEntries(entries, 'c', ''), { collapsed: new Set(['a']), filtering: true }).length).toBe(3)
  })

  it('a single request deep down gives one folder row per level, then the request', () => {
    const rows = treeRows([entry('a/b/c.yaml')])
    expect(rows.map((row) => [row.kind, row.path ?? row.entry.path, row.depth, row.count])).toEqual([
      ['folder', 'a', 0, 1],
      ['folder', 'a/b', 1, 1],
      ['request', 'a/b/c.yaml', 2, undefined],
    ])
  })

  it('collapsing a folder hides what lies below it and keeps the other counts', () => {
    const entries = [entry('a/b/c.yaml'), entry('a/d.yaml'), entry('e/f.yaml')]
    const rows = treeRows(entries, { collapsed: new Set(['a']) })
    expect(rows.map((row) => [row.path ?? row.entry.path, row.count])).toEqual([['a', 2], ['e', 1], ['e/f.yaml', undefined]])
  })

  // The rows as the tree's rules word them, walked the slow way: every folder row scans the list.
  const reference = (entries, { collapsed = new Set(), sort = 'path', filtering = false } = {}) => {
    const folders = folderList(entries)
    const compare = requestComparator(sort)
    const rows = []
    const walk = (current, depth) => {
      for (const folder of folders.filter((f) => folderOf(f) === current)) {
        const isCollapsed = !filtering && collapsed.has(folder)
        const count = entries.filter((e) => e.path.startsWith(`${folder}/`)).length
        rows.push({ kind: 'folder', path: folder, name: fileNameOf(folder), depth, count, collapsed: isCollapsed })
        if (!isCollapsed) walk(folder, depth + 1)
      }
      for (const e of entries.filter((e) => folderOf(e.path) === current).sort(compare)) rows.push({ kind: 'request', entry: e, depth })
    }
    walk('', 0)
    return rows
  }

  const randomEntries = (seed, n) => {
    let state = seed
    const next = (m) => {
      state = (state * 1103515245 + 12345) % 2147483648
      return state % m
    }
    const pieces = ['a', 'B', 'api', 'v1', 'é', 'users', 'x-y', '', '_']
    const methods = ['GET', 'POST', 'DELETE', 'PUT', 'HEAD', 'OPTIONS', 'PATCH']
    const names = ['Get user', 'list', 'List', 'zeta', 'Älpha', 'get user', '10', '9']
    return Array.from({ length: n }, (_, i) => {
      const depth = next(4)
      const folder = Array.from({ length: depth }, () => pieces[next(pieces.length)]).join('/')
      return entry(`${folder ? `${folder}/` : ''}r${next(50)}-${i}.yaml`, methods[next(methods.length)], names[next(names.length)])
    })
  }

  it.each([1, 2, 3, 4, 5, 6])('rows match the slow walk for random tree %i in every sort mode', (seed) => {
    const entries = randomEntries(seed, 300)
    const collapsed = new Set(folderList(entries).filter((_, i) => i % 3 === 0))
    for (const sort of ['path', 'name', 'method']) {
      for (const filtering of [false, true]) {
        const listed = filtering ? filterEntries(entries, 'USER', '') : entries
        expect(treeRows(listed, { collapsed, sort, filtering })).toEqual(reference(listed, { collapsed, sort, filtering }))
      }
      const index = treeIndex(entries, sort)
      const match = entryFilter(entries)
      for (const [text, method] of [['r1', ''], ['r1', 'GET'], ['r12', 'GET'], ['r1', 'GET'], ['', 'POST'], [' A/', ''], ['zz', '']]) {
        const listed = filterEntries(entries, text, method)
        expect(match(text, method)).toEqual(listed.map((e) => entries.indexOf(e)))
        expect(indexRows(index, match(text, method), { collapsed, filtering: true })).toEqual(
          reference(listed, { collapsed, sort, filtering: true }),
        )
      }
    }
  })

  it.each([
    ['Auth V2', 'auth-v2'],
    ['  /Users//Admin/  ', 'users/admin'],
    ['___', ''],
    ['Team Admin/Keys', 'team-admin/keys'],
    ['-a-/-b-', 'a/b'],
  ])('normalizeFolderName(%j) = %j', (typed, expected) => {
    expect(normalizeFolderName(typed)).toBe(expected)
  })

  it('keeps the row menu inside the window', () => {
    expect(menuPosition(950, 100, 1000, 800)).toEqual({ left: 800, top: 100 })
    expect(menuPosition(10, 780, 1000, 800)).toEqual({ left: 10, top: 630 })
  })
})

describe('request editor rules', () => {
  it('names new entries and renames keys', () => {
    const map = {}
    for (let i = 0; i < 3; i += 1) map[freeKey(map, 'Header')] = ''
    expect(Object.keys(map)).toEqual(['Header', 'Header-2', 'Header-3'])
    expect(Object.keys(renameKey({ param: '1', x: '2' }, 'param', ' limit '))).toEqual(['x', 'limit'])
    expect(renameKey({ param: '1', x: '2' }, 'param', 'x')).toBeNull()
    expect(renameKey({ param: '1' }, 'param', '  ')).toBeNull()
  })

  it('installs auth templates and stores typed bodies', () => {
    expect(authTemplate('basic')).toEqual({ type: 'basic', username: '', password: '' })
    expect(authTemplate('inherit')).toBeNull()
    expect(storedBody('[1, 2]', 'auto')).toEqual([1, 2])
    expect(storedBody('hello', 'auto')).toBe('hello')
    expect(storedBody('   ', 'auto')).toBeNull()
    expect(storedBody('42', 'raw')).toBe(42)
    expect(storedBody('a=1&b=2', 'urlencoded')).toBe('a=1&b=2')
    expect(freeExampleName([{ name: 'Example' }])).toBe('Example 2')
  })
})

describe('mock panel helpers', () => {
  it.each([
    ['{{base_url}}', '/'],
    ['https://h.test', '/'],
    ['https://h.test/a#frag', '/a'],
    ['https://h.test/users?id=1', '/users'],
    ['{{base_url}}/users/{{id}}', '/users/{{id}}'],
    ['users', '/users'],
    ['', '/'],
  ])('routePath(%j) = %j', (url, route) => {
    expect(routePath(url)).toBe(route)
  })

  it('chooses what each route serves by mode', () => {
    const entries = [{ path: 'a.yaml', request: { method: 'GET', url: '/a', examples: [{}], mock: 'passthrough' } }]
    expect(routeRows(entries, 'mock')[0].behavior).toBe('example')
    expect(routeRows(entries, 'hybrid')[0].behavior).toBe('real')
  })

  it('explains bodies that cannot be saved', () => {
    expect(exchangeBodyText({ kind: 'binary', value: 2048 })).toBe('Binary body, 2048 bytes')
    expect(saveBlocker({ event: { source: 'proxy' }, response: { body: { kind: 'binary', value: 2 } } })).toBe('Binary bodies cannot be saved as examples.')
    expect(saveBlocker({ event: { source: 'chaos' }, response: { body: { kind: 'text', value: '' } } })).toBe(
      'Only responses from the real API can be saved as examples.',
    )
  })
})
