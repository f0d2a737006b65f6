import { describe, expect, it } from 'vitest'
import {
  blankRequest,
  exampleFromResponse,
  fileNameOf,
  folderList,
  folderOf,
  formPairs,
  graphqlBody,
  graphqlFields,
  isVolatileHeader,
  joinPath,
  mergeRecordedExamples,
  newRequestFileName,
  requestComparator,
  syncSummary,
  treeRows,
} from './requests.js'

const entry = (path, method = 'GET', name = fileNameOf(path)) => ({ path, request: { name, method } })
const ex = (name, status = 200, body = null) => ({ name, status, headers: {}, body, when: null })

describe('paths', () => {
  it.each([
    ['users.yaml', '', 'users.yaml'],
    ['a/b/c.yaml', 'a/b', 'c.yaml'],
  ])('%s is in folder %j with file name %s', (path, folder, file) => {
    expect([folderOf(path), fileNameOf(path)]).toEqual([folder, file])
  })

  it('joins a folder and a name', () => {
    expect([joinPath('', 'a.yaml'), joinPath('x/y', 'a.yaml')]).toEqual(['a.yaml', 'x/y/a.yaml'])
  })

  it('lists every folder with its ancestors in character-code order', () => {
    expect(folderList([entry('a/b/c.yaml'), entry('d.yaml'), entry('Z/x.yaml'), entry('a/e.yaml')])).toEqual(['Z', 'a', 'a/b'])
  })
})

describe('tree', () => {
  const entries = [entry('b.yaml', 'POST'), entry('api/v1/x.yaml'), entry('api/a.yaml'), entry('a.yaml', 'DELETE'), entry('zeta/z.yaml')]
  const shape = (rows) => rows.map((row) => (row.kind === 'folder' ? `${'  '.repeat(row.depth)}[${row.name} ${row.count}${row.collapsed ? ' +' : ''}]` : `${'  '.repeat(row.depth)}${row.entry.path}`))

  it('puts sub-folders before requests at every level and counts everything below a folder', () => {
    expect(shape(treeRows(entries, {}))).toEqual([
      '[api 2]',
      '  [v1 1]',
      '    api/v1/x.yaml',
      '  api/a.yaml',
      '[zeta 1]',
      '  zeta/z.yaml',
      'a.yaml',
      'b.yaml',
    ])
  })

  it('hides what lies in a collapsed folder, except while filtering', () => {
    const collapsed = new Set(['api'])
    expect(shape(treeRows(entries, { collapsed }))).toEqual(['[api 2 +]', '[zeta 1]', '  zeta/z.yaml', 'a.yaml', 'b.yaml'])
    expect(shape(treeRows(entries, { collapsed, filtering: true }))[0]).toBe('[api 2]')
  })

  it('sorts by method, ties by path', () => {
    const rows = [entry('p.yaml', 'POST'), entry('g2.yaml'), entry('d.yaml', 'DELETE'), entry('g1.yaml')]
    expect(rows.sort(requestComparator('method')).map((row) => row.path)).toEqual(['d.yaml', 'g1.yaml', 'g2.yaml', 'p.yaml'])
  })

  it('sorts by name', () => {
    const rows = [entry('a.yaml', 'GET', 'Zebra'), entry('b.yaml', 'GET', 'apple')]
    expect(rows.sort(requestComparator('name')).map((row) => row.path)).toEqual(['b.yaml', 'a.yaml'])
  })
})

describe('new requests', () => {
  it('a blank request has its members in order', () => {
    expect(Object.keys(blankRequest())).toEqual([
      'name', 'notes', 'method', 'url', 'headers', 'auth', 'params', 'body', 'body_mode', 'form_data', 'examples', 'capture', 'script',
    ])
    expect(blankRequest()).toMatchObject({ name: 'New request', method: 'GET', body_mode: 'auto', script: { pre_request: '', post_response: '' } })
  })

  it.each([
    [[], 'new-request.yaml'],
    [['new-request.yaml', 'new-request-2.yaml'], 'new-request-3.yaml'],
    [['sub/new-request.yaml'], 'new-request.yaml'],
  ])('with %j taken the next file is %s', (taken, name) => {
    expect(newRequestFileName(taken.map((path) => ({ path })))).toBe(name)
  })
})

describe('body conversions', () => {
  it.each([
    ['{"id": 1}', { query: 'q', variables: { id: 1 } }],
    ['{bad', { query: 'q', variables: '{bad' }],
    ['  ', { query: 'q' }],
  ])('graphqlBody with variables %j', (variables, body) => {
    expect(graphqlBody('q', variables)).toEqual(body)
  })

  it.each([
    ['a text body', 'query { a }', { query: '', variables: '' }],
    ['null', null, { query: '', variables: '' }],
    ['variables as text', { query: 'q', variables: '{"a":1}' }, { query: 'q', variables: '{"a":1}' }],
    ['variables as an object', { query: 'q', variables: { a: 1 } }, { query: 'q', variables: '{\n  "a": 1\n}' }],
    ['no query text', { query: 3, variables: null }, { query: '', variables: '' }],
  ])('graphqlFields of %s', (_, body, fields) => {
    expect(graphqlFields(body)).toEqual(fields)
  })

  it.each([
    ['two lines of pairs', 'a=1&b\n c=x=y ', [['a', '1'], ['b', ''], ['c', 'x=y']]],
    ['percent signs stay', 'q=%20', [['q', '%20']]],
    ['an object', { a: 1, b: null, c: 'x' }, [['a', '1'], ['b', ''], ['c', 'x']]],
    ['a list', ['a'], []],
    ['null', null, []],
  ])('formPairs of %s', (_, body, pairs) => {
    expect(formPairs(body)).toEqual(pairs)
  })
})

describe('examples', () => {
  it.each([
    ['Date', true],
    ['set-cookie', true],
    ['CF-Ray', true],
    ['X-RateLimit-Remaining', true],
    ['Content-Type', false],
    ['X-Request-Id', false],
  ])('%s is volatile: %s', (name, volatile) => {
    expect(isVolatileHeader(name)).toBe(volatile)
  })

  const response = (status, body, headers = []) => ({ status, headers, body })

  it('names the example after the status with the next free number', () => {
    const request = { examples: [ex('Response 200')] }
    expect(exampleFromResponse(request, response(200, '')).name).toBe('Response 200 2')
  })

  it('keeps the lasting headers, the later of a repeated name winning', () => {
    const headers = [['Content-Type', 'text/plain'], ['Date', 'x'], ['Set-Cookie', 'a=1'], ['CF-Ray', '1'], ['X-RateLimit-Remaining', '9'], ['Content-Type', 'application/json']]
    expect(exampleFromResponse({ examples: [] }, response(201, '[1,2]', headers))).toEqual({
      name: 'Response 201',
      status: 201,
      headers: { 'Content-Type': 'application/json' },
      body: [1, 2],
      when: null,
    })
  })

  it.each([
    ['', null],
    ['   ', '   '],
    ['not json', 'not json'],
    ['{"a":1}', { a: 1 }],
  ])('a body %j becomes %j', (body, stored) => {
    expect(exampleFromResponse({ examples: [] }, response(200, body)).body).toEqual(stored)
  })

  it.each([
    ['takes an incoming change nobody edited here', [ex('a', 200)], [ex('a', 200)], [ex('a', 201)], [ex('a', 201)]],
    ['inserts a clash under a free name', [ex('a', 404)], [ex('a', 200)], [ex('a', 201)], [ex('a', 404), ex('a 2', 201)]],
    ['keeps a local edit of an example deleted on the incoming side', [ex('a', 404)], [ex('a', 200)], [], [ex('a', 404)]],
    ['drops an unedited example deleted on the incoming side', [ex('a'), ex('b')], [ex('a'), ex('b')], [ex('b')], [ex('b')]],
    ['skips what did not change on the incoming side', [ex('mine')], [ex('a')], [ex('a')], [ex('mine')]],
    ['skips what the copy already holds', [ex('a', 201)], [], [ex('a', 201)], [ex('a', 201)]],
    ['places a new example before a later incoming one', [ex('x'), ex('b')], [ex('b')], [ex('n'), ex('b')], [ex('x'), ex('n'), ex('b')]],
  ])('merging %s', (_, current, baseline, incoming, merged) => {
    const before = JSON.stringify(current)
    expect(mergeRecordedExamples(current, baseline, incoming)).toEqual(merged)
    expect(JSON.stringify(current)).toBe(before)
  })
})

describe('sync summary', () => {
  it.each([
    [{ pulled: ['a', 'b'], pushed: [], deletedLocal: ['c'], deletedRemote: ['d'] }, 'Pulled 2 \u00b7 Deleted 2'],
    [{ pulled: [], pushed: ['a'], deletedLocal: [], deletedRemote: [] }, 'Pushed 1'],
    [{ pulled: [], pushed: [], deletedLocal: [], deletedRemote: [] }, 'Nothing to sync'],
  ])('of %j', (report, text) => {
    expect(syncSummary(report)).toBe(text)
  })
})
