import { afterEach, describe, expect, it } from 'vitest'
import { deferred, uninstall } from '../../test/fakeShell.js'
import { collection, failure, opened, request, root, settings, setup, throwing, workspaceRoot } from '../../test/workspaceFixture.js'

afterEach(uninstall)

const imported = { ...collection({ 'pets.yaml': request('pets') }), root: `${workspaceRoot}/petstore` }
const entry = (path, name) => ({ path, request: request(name) })

describe('pasted requests', () => {
  it('one request opens one dirty active tab', async () => {
    const { store, shell } = opened(collection(), { request_import: [entry('get-users.yaml', 'Get users')] })
    expect(await store.importRequest('curl https://api.test/users')).toBe(true)
    expect(shell.callsOf('request_import')).toEqual([{ source: 'curl https://api.test/users' }])
    expect(store.activeTab).toMatchObject({ path: 'get-users.yaml', dirty: true, savedPath: null })
    expect(store.notice).toBe('\u201cGet users\u201d opened as a new tab. Save it to add it to the collection.')
  })

  it('two requests open two tabs; a taken path becomes a new-request name; the last is active', async () => {
    const { store } = opened(collection(), { request_import: [entry('users.yaml', 'a'), entry('b.yaml', 'b')] })
    await store.importRequest('two')
    expect(store.tabs.map((tab) => tab.path)).toEqual(['users.yaml', 'new-request.yaml', 'b.yaml'])
    expect(store.activeTab.path).toBe('b.yaml')
    expect(store.notice).toBe('2 requests opened as tabs. Save them to add them to the collection.')
  })

  it('without an open collection answers false and shows nothing', async () => {
    const { store, shell } = setup()
    expect(await store.importRequest('curl x')).toBe(false)
    expect([shell.calls, store.activity, store.notice, store.error]).toEqual([[], null, null, null])
  })

  it('a failure answers false and shows the error', async () => {
    const { store } = opened(collection(), { request_import: throwing(failure('paste a cURL command', 'import_error')) })
    expect(await store.importRequest('{}')).toBe(false)
    expect(store.error).toBe('paste a cURL command')
  })
})

describe('new collections', () => {
  it.each([
    ['importFile', ['/downloads/petstore.json'], 'import_file', { sourcePath: '/downloads/petstore.json', root: workspaceRoot }, 'Importing collection\u2026', ['import_file', 'workspace_scan']],
    ['importSource', ['openapi: 3.0.0'], 'import_source', { source: 'openapi: 3.0.0', root: workspaceRoot }, 'Importing request\u2026', ['import_source', 'workspace_scan']],
    ['importUrl', ['  https://api.test/openapi.json \n'], 'import_url', { url: 'https://api.test/openapi.json', root: workspaceRoot }, 'Downloading and importing\u2026', ['import_url', 'workspace_scan']],
  ])('%s opens the new collection fresh', async (action, args, command, sent, label, order) => {
    const gate = deferred()
    const { store, shell } = opened(collection(), { [command]: gate.handler, workspace_scan: [] })
    store.select('users.yaml')
    const running = store[action](...args)
    expect(store.activity).toBe(label)
    gate.resolve(imported)
    await running
    expect(shell.callsOf(command)).toEqual([sent])
    expect(shell.commands()).toEqual(order)
    expect(store.collection.root).toBe(imported.root)
    expect(store.tabs.map((tab) => tab.path)).toEqual(['pets.yaml'])
  })

  it('importUrl sets the collection before it refreshes the list', async () => {
    const { store } = opened(collection(), { import_url: imported, workspace_scan: [] })
    await store.importUrl('https://api.test/openapi.json')
    expect(store.collections.map((c) => c.root)).toEqual([imported.root])
  })

  it.each(['importFile', 'importSource', 'importUrl'])('%s does nothing without an active workspace', async (action) => {
    const { store, shell } = setup()
    await store[action]('x')
    expect([shell.calls, store.activity]).toEqual([[], null])
  })
})

describe('collection imports and exports', () => {
  it.each([
    [['Get pets'], 'Added 1 request from OpenAPI: Get pets'],
    [['a', 'b', 'c'], 'Added 3 requests from OpenAPI: a, b, c'],
    [[], 'Already up to date with the OpenAPI document.'],
  ])('syncOpenApi adding %j says %s', async (added, notice) => {
    const { store } = opened(collection(), { collection_sync_openapi: { added, collection: collection() } })
    await store.syncOpenApi()
    expect(store.notice).toBe(notice)
  })

  it('importEnvironment names the collection', async () => {
    const { store, shell } = opened(collection(), {
      environment_import: { ...collection(), environments: [{ name: 'staging', variables: {} }] },
    })
    await store.importEnvironment('/downloads/staging.json')
    expect(shell.callsOf('environment_import')).toEqual([{ root, sourcePath: '/downloads/staging.json' }])
    expect(store.notice).toBe('Environment imported into \u201cShop\u201d.')
    expect(store.environment).toBe('staging')
  })

  it('importWorkspace switches to the imported workspace and names it', async () => {
    const team = `${workspaceRoot}/team`
    const next = settings({ activeWorkspaceRoot: team, workspaces: [{ name: 'Personal', root: workspaceRoot }, { name: 'Team', root: team }] })
    const { store } = setup(
      {
        workspace_import: next,
        workspace_select: next,
        workspace_scan: [{ root: `${team}/a`, name: 'A', error: 'broken' }, { root: `${team}/b`, name: 'B', error: null }],
        collection_open: ({ root: at }) => ({ ...collection(), root: at }),
      },
    )
    await store.importWorkspace('/downloads/team.json')
    expect(store.collection.root).toBe(`${team}/b`)
    expect(store.notice).toBe('Workspace \u201cTeam\u201d imported and selected.')
  })

  it.each([
    ['exportCollection', ['/tmp/shop.json'], 'collection_export', '/tmp/shop.json', 'Collection exported to /tmp/shop.json'],
    ['exportWorkspace', ['/tmp/ws.json'], 'workspace_export', '/tmp/ws.json', 'Workspace exported to /tmp/ws.json'],
    ['exportDocs', ['/tmp/api.md', 'markdown'], 'collection_export_docs', { path: '/tmp/api.md', warnings: [] }, 'Exported to /tmp/api.md'],
    [
      'exportDocs',
      ['/tmp/api.yaml', 'openapi'],
      'collection_export_docs',
      { path: '/tmp/api.yaml', warnings: ['w1', 'w2'] },
      'Exported to /tmp/api.yaml \u00b7 w1 \u00b7 w2',
    ],
  ])('%s says where it wrote', async (action, args, command, answer, notice) => {
    const { store } = opened(collection(), { [command]: answer })
    expect(await store[action](...args)).toBe(true)
    expect(store.notice).toBe(notice)
  })

  it.each([
    ['markdown', 'Exporting documentation\u2026'],
    ['openapi', 'Exporting OpenAPI\u2026'],
  ])('exportDocs as %s shows %s', async (format, label) => {
    const gate = deferred()
    const { store, shell } = opened(collection(), { collection_export_docs: gate.handler })
    const running = store.exportDocs('/tmp/x', format)
    expect(store.activity).toBe(label)
    gate.resolve({ path: '/tmp/x', warnings: [] })
    await running
    expect(shell.callsOf('collection_export_docs')).toEqual([{ root, destination: '/tmp/x', format }])
  })

  it('a failed export answers false so the dialog can stay open', async () => {
    const { store } = opened(collection(), { collection_export: throwing(failure('export destination must be absolute', 'invalid_path')) })
    expect(await store.exportCollection('rel.json')).toBe(false)
    expect([store.error, store.notice]).toEqual(['export destination must be absolute', null])
  })

  it.each(['exportCollection', 'exportDocs'])('%s without a collection answers false', async (action) => {
    const { store } = setup()
    expect(await store[action]('/tmp/x', 'markdown')).toBe(false)
  })
})
