import { afterEach, describe, expect, it, vi } from 'vitest'
import { deferred, uninstall } from '../../test/fakeShell.js'
import {
  collection,
  example,
  failure,
  opened,
  request,
  root,
  settings,
  setup,
  throwing,
  workspaceRoot,
} from '../../test/workspaceFixture.js'

afterEach(() => {
  vi.useRealTimers()
  uninstall()
})

const other = `${workspaceRoot}/blog`
const third = `${workspaceRoot}/docs`
const summary = (at, name, error = null) => ({ root: at, name, error })
const dtoAt = (at, requests) => ({ ...collection(requests), root: at })

describe('bootstrap', () => {
  const scan = [summary(root, 'Shop'), summary(other, 'Blog'), summary(third, 'Docs')]

  it.each([
    ['the workspace entry', { [`korvane.lastCollection:${workspaceRoot}`]: third, 'korvane.lastRoot': other }, third],
    ['the last root when the workspace has no entry', { 'korvane.lastRoot': other }, other],
    ['the first collection without a memory', {}, root],
    ['the first collection when the remembered one is gone', { 'korvane.lastRoot': '/elsewhere' }, root],
  ])('opens %s', async (_, storage, opens) => {
    const { store, shell } = setup(
      {
        settings_get: settings(),
        workspace_scan: scan,
        collection_open: ({ root: at }) => dtoAt(at),
      },
      storage,
    )
    await store.bootstrap()
    expect(shell.callsOf('collection_open')).toEqual([{ root: opens }])
    expect(store.collection.root).toBe(opens)
    expect(store.loading).toBe(false)
  })

  it('skips a remembered collection that does not load', async () => {
    const { store } = setup(
      {
        settings_get: settings(),
        workspace_scan: [summary(root, 'Shop', 'yaml_invalid'), summary(other, 'Blog')],
        collection_open: ({ root: at }) => dtoAt(at),
      },
      { 'korvane.lastRoot': root },
    )
    await store.bootstrap()
    expect(store.collection.root).toBe(other)
  })

  it('leaves no collection open in an empty workspace and still asks for the sync status', async () => {
    const synced = settings({ workspaces: [{ name: 'Personal', root: workspaceRoot, sync: { auto: 'check', kind: 'git' } }] })
    const { store, shell } = setup({ settings_get: synced, workspace_scan: [], sync_status: { pendingLocal: 1, incoming: 0, conflicts: 0 } })
    await store.bootstrap()
    expect(store.collection).toBeNull()
    expect(shell.commands()).toEqual(['settings_get', 'workspace_scan', 'sync_status'])
    expect(store.sync.status.pendingLocal).toBe(1)
  })

  it('keeps what was done before a failing open, and shows the failure', async () => {
    const { store, shell } = setup({
      settings_get: settings(),
      workspace_scan: [summary(root, 'Shop')],
      collection_open: throwing(failure('cannot access /x', 'io_error', 'gone')),
    })
    await store.bootstrap()
    expect(store.settings).not.toBeNull()
    expect(store.collections).toHaveLength(1)
    expect(store.error).toBe('cannot access /x: gone')
    expect(shell.commands()).not.toContain('sync_status')
    expect([store.loading, store.activity]).toEqual([false, null])
  })

  it('shows its label while it runs and remembers the collection', async () => {
    const gate = deferred()
    const { store, storage } = setup({ settings_get: gate.handler, workspace_scan: [summary(root, 'Shop')], collection_open: collection() })
    const running = store.bootstrap()
    expect([store.loading, store.activity]).toEqual([true, 'Opening your workspace\u2026'])
    gate.resolve(settings())
    await running
    expect(storage.get('korvane.lastRoot')).toBe(root)
    expect(storage.get(`korvane.lastCollection:${workspaceRoot}`)).toBe(root)
  })
})

describe('workspaces', () => {
  const second = '/home/u/team'

  it('selectWorkspace opens the collection remembered for that workspace and ignores the last root', async () => {
    const { store, shell } = setup(
      {
        workspace_select: settings({ activeWorkspaceRoot: second, workspaces: [{ name: 'Team', root: second }] }),
        workspace_scan: [summary(`${second}/a`, 'A'), summary(`${second}/b`, 'B')],
        collection_open: ({ root: at }) => dtoAt(at),
      },
      { 'korvane.lastRoot': `${second}/b` },
    )
    store.sync.lastAutoAt = 123
    store.sync.error = 'old'
    await store.selectWorkspace(second)
    expect(shell.callsOf('collection_open')).toEqual([{ root: `${second}/a` }])
    expect(store.sync).toMatchObject({ lastAutoAt: 0, error: null })
    expect(shell.callsOf('workspace_scan')).toEqual([{ root: second }])
  })

  it('renameWorkspace names the trimmed name', async () => {
    const { store } = setup({ workspace_rename: settings() })
    await store.renameWorkspace(workspaceRoot, '  Team  ')
    expect(store.notice).toBe('Workspace renamed to \u201cTeam\u201d.')
  })

  it.each([
    ['addWorkspace', ['Team', null], 'workspace_add', { name: 'Team', root: null }],
    ['removeWorkspace', [second], 'workspace_remove', { root: second }],
    ['setCollectionsRoot', ['/data'], 'collections_root_set', { root: '/data' }],
    ['useDefaultCollectionsRoot', [], 'onboarding_use_default', {}],
  ])('%s switches to the workspace the settings name', async (action, args, command, sent) => {
    const { store, shell } = setup({
      [command]: settings({ activeWorkspaceRoot: second }),
      workspace_select: settings({ activeWorkspaceRoot: second }),
      workspace_scan: [],
    })
    await store[action](...args)
    expect(shell.callsOf(command)).toEqual([sent])
    expect(shell.callsOf('workspace_select')).toEqual([{ root: second }])
    expect(store.loading).toBe(false)
  })

  it('a failed switch inside addWorkspace still lets the action end', async () => {
    const { store } = setup({ workspace_add: settings(), workspace_select: throwing(failure('workspace not found', 'workspace_not_found')) })
    await store.addWorkspace('Team', null)
    expect(store.error).toBe('workspace not found')
    expect(store.loading).toBe(false)
  })

  it.each([
    ['saveTlsProfile', 'tls_profile_save', [{ domain: 'api.test' }], 'Saving TLS profile\u2026'],
    ['deleteTlsProfile', 'tls_profile_delete', ['api.test'], 'Deleting TLS profile\u2026'],
  ])('%s passes its failure on to the dialog', async (action, command, args, label) => {
    const refusal = failure('invalid TLS domain', 'invalid_tls_domain')
    const gate = deferred()
    const { store } = setup({ [command]: gate.handler })
    const running = store[action](...args)
    expect(store.activity).toBe(label)
    gate.reject(refusal)
    await expect(running).rejects.toBe(refusal)
    expect(store.error).toBe('invalid TLS domain')
  })
})

describe('collections', () => {
  it('refreshCollections keeps a collection opened from outside the workspace in the list', async () => {
    const { store } = opened(dtoAt('/elsewhere/api'), { workspace_scan: [summary(other, 'Blog')] })
    await store.refreshCollections()
    expect(store.collections).toEqual([summary('/elsewhere/api', 'Shop'), summary(other, 'Blog')])
  })

  it('switchCollection to the open collection does nothing', async () => {
    const { store, shell } = opened()
    await store.switchCollection(root)
    expect(shell.calls).toEqual([])
  })

  it('opening another collection clears the runtime values; reloading the same one keeps them', async () => {
    const { store } = opened(collection(), {
      collection_reload: collection(),
      collection_open: dtoAt(other),
      workspace_scan: [],
    })
    store.runtime = { token: 't' }
    await store.reload()
    expect(store.runtime).toEqual({ token: 't' })
    await store.open(other)
    expect(store.runtime).toEqual({})
  })

  it('create does nothing without an active workspace', async () => {
    const { store, shell } = setup()
    await store.create('New')
    expect([shell.calls.length, store.loading, store.activity]).toEqual([0, false, null])
  })

  it('create refreshes the list before it opens the new collection', async () => {
    const { store, shell } = setup({ collection_create: dtoAt(other), workspace_scan: throwing(failure('denied')) })
    store.settings = settings()
    await store.create('Blog')
    expect(shell.callsOf('collection_create')).toEqual([{ root: workspaceRoot, name: 'Blog' }])
    expect(store.collection).toBeNull()
    expect(store.error).toBe('denied')
  })

  it('deleting the only collection leaves none open and says which was deleted', async () => {
    const { store } = opened(collection(), { collection_delete: null, workspace_scan: [] })
    expect(await store.deleteCollection()).toBe(true)
    expect(store.collection).toBeNull()
    expect(store.tabs).toEqual([])
    expect(store.notice).toBe('Collection \u201cShop\u201d deleted.')
  })

  it('deleting a collection opens the first one left that loads', async () => {
    const { store } = opened(collection(), {
      collection_delete: null,
      workspace_scan: [summary(other, 'Blog', 'broken'), summary(third, 'Docs')],
      collection_open: ({ root: at }) => dtoAt(at),
    })
    expect(await store.deleteCollection()).toBe(true)
    expect(store.collection.root).toBe(third)
  })

  it('a failed delete answers false', async () => {
    const { store } = opened(collection(), { collection_delete: throwing(failure('not a collection folder', 'invalid_collection')) })
    expect(await store.deleteCollection()).toBe(false)
    expect(store.collection.root).toBe(root)
  })

  it('selects the first environment when the active one is gone', async () => {
    const envs = (...names) => names.map((name) => ({ name, variables: {} }))
    const { store } = opened(collection(undefined, { environments: envs('dev', 'prod') }))
    expect(store.environment).toBe('dev')
    store.environment = 'prod'
    store.setCollection(collection(undefined, { environments: envs('dev') }), false)
    expect(store.environment).toBe('dev')
    store.setCollection(collection(undefined, { environments: [] }), false)
    expect(store.environment).toBeNull()
  })
})

describe('reconciling tabs', () => {
  const files = { 'a.yaml': request('a'), 'b.yaml': request('b'), 'c.yaml': request('c', { examples: [example('old')] }) }

  function withTabs() {
    const context = opened(collection(files), {})
    const { store } = context
    store.select('b.yaml')
    store.select('c.yaml')
    return context
  }

  it('drops a clean tab whose file went, keeps a dirty one, refreshes clean drafts from disk', () => {
    const { store } = withTabs()
    const [a, b] = store.tabs
    store.activateTab(b.id)
    store.markDirty()
    store.setCollection(collection({ 'c.yaml': request('c2', { examples: [example('old')] }) }), false)
    expect(store.tabs.map((tab) => tab.path)).toEqual(['b.yaml', 'c.yaml'])
    expect(store.tabs[1].draft.name).toBe('c2')
    expect(store.activeTabId).toBe(b.id)
    expect(a.id).not.toBe(b.id)
  })

  it('refreshes the examples of a dirty tab whose examples were not edited, and no more', () => {
    const { store } = withTabs()
    store.markDirty()
    store.activeTab.draft.url = 'https://edited'
    store.setCollection(collection({ ...files, 'c.yaml': request('c', { url: 'disk', examples: [example('new')] }) }), false)
    expect(store.activeTab.draft.url).toBe('https://edited')
    expect(store.activeTab.draft.examples).toEqual([example('new')])
    expect(store.activeTab.savedExamples).toEqual([example('new')])
  })

  it('leaves a dirty tab with edited examples whole', () => {
    const { store } = withTabs()
    store.activeTab.draft.examples.push(example('mine'))
    store.markDirty()
    store.setCollection(collection({ ...files, 'c.yaml': request('c', { examples: [example('new')] }) }), false)
    expect(store.activeTab.draft.examples).toEqual([example('old'), example('mine')])
    expect(store.activeTab.savedExamples).toEqual([example('old')])
  })

  it('makes the first tab active when the active one is dropped', () => {
    const { store } = withTabs()
    store.setCollection(collection({ 'a.yaml': request('a') }), false)
    expect(store.tabs.map((tab) => tab.path)).toEqual(['a.yaml'])
    expect(store.activeTab.path).toBe('a.yaml')
  })
})

describe('reload', () => {
  const files = { 'a.yaml': request('a'), 'b.yaml': request('b') }

  function dirtyAfter(ms, disk = collection(files)) {
    vi.useFakeTimers({ now: 1_000_000 })
    const context = opened(collection(files), { collection_reload: disk })
    context.store.markDirty()
    vi.setSystemTime(1_000_000 + ms)
    return context
  }

  it('with a dirty tab 3 s after the collection was set, a change on disk shows the banner and reloads nothing', async () => {
    const disk = collection({ ...files, 'b.yaml': request('b', { url: 'changed elsewhere' }) })
    const { store, shell } = dirtyAfter(3000, disk)
    await store.reload()
    expect(store.externalChange).toBe(true)
    expect(shell.callsOf('collection_reload')).toEqual([{ root }])
    expect(store.collection.requests[1].request.url).toBe('https://api.test/b')
    expect(store.tabs[0].dirty).toBe(true)
  })

  it('with a dirty tab 3 s after, a report of what the page itself wrote shows no banner', async () => {
    const { store } = dirtyAfter(3000)
    await store.reload()
    expect(store.externalChange).toBe(false)
    expect(store.tabs[0].dirty).toBe(true)
  })

  it('with a dirty tab 1.5 s after, the store\u2019s own write changes nothing and shows no banner', async () => {
    const { store } = dirtyAfter(1500)
    await store.reload()
    expect(store.externalChange).toBe(false)
    expect(store.tabs[0].dirty).toBe(true)
  })

  it('with a dirty tab 1.5 s after, a real outside change still shows the banner', async () => {
    const { store } = dirtyAfter(1500, collection({ ...files, 'b.yaml': request('b', { url: 'changed elsewhere' }) }))
    await store.reload()
    expect(store.externalChange).toBe(true)
    expect(store.collection.requests[1].request.url).toBe('https://api.test/b')
  })

  it('saving one tab while another is dirty, 3 s after the collection was set, does not alarm the other', async () => {
    vi.useFakeTimers({ now: 1_000_000 })
    const { store } = opened(collection(files), { request_save: collection(files), workspace_scan: [], collection_reload: collection(files) })
    store.markDirty()
    store.select('b.yaml')
    store.markDirty()
    vi.setSystemTime(1_003_000)
    expect(await store.saveDraft()).toBe(true)
    await store.reload()
    expect(store.externalChange).toBe(false)
    expect(store.tabs[0].dirty).toBe(true)
    expect(store.syncedAt).toBe(1_000_000)
  })

  it('a failed read of the disk under a dirty tab shows the banner', async () => {
    const { store, shell } = dirtyAfter(3000)
    shell.handlers.collection_reload = () => {
      throw 'io_error: cannot read'
    }
    await store.reload()
    expect(store.externalChange).toBe(true)
  })

  it('without dirty tabs reloads, keeps the notice, keeps the tabs whose files exist', async () => {
    const { store, shell } = opened(collection(files), { collection_reload: collection({ 'b.yaml': request('b2') }) })
    store.select('b.yaml')
    store.notice = 'kept'
    const running = store.reload()
    expect(store.activity).toBe('Reloading collection\u2026')
    await running
    expect(shell.callsOf('collection_reload')).toEqual([{ root }])
    expect(store.notice).toBe('kept')
    expect(store.tabs.map((tab) => [tab.path, tab.draft.name])).toEqual([['b.yaml', 'b2']])
  })

  it('forced, reopens the active tab\u2019s request and closes the others, dropping drafts', async () => {
    const { store } = opened(collection(files), { collection_reload: collection(files) })
    store.markDirty()
    store.select('b.yaml')
    store.activeTab.draft.url = 'edited'
    store.markDirty()
    await store.reload(true)
    expect(store.tabs.map((tab) => [tab.path, tab.dirty, tab.draft.url])).toEqual([['b.yaml', false, 'https://api.test/b']])
  })

  it('forced, is abandoned when a pending recording cannot be settled', async () => {
    const { store, shell } = opened(collection(files), { mock_resolve_recording: false, mock_recordings: [] })
    store.mockSessionId = 7
    store.mockRunning = true
    store.mockDrafts = { 'a.yaml': { path: 'a.yaml', request: request('a'), revision: 3, savedExamples: [] } }
    await store.reload(true)
    expect(shell.commands()).not.toContain('collection_reload')
    expect(store.notice).toBe('A new response was recorded while saving or closing. Review the pending draft.')
  })
})

describe('outside changes under unsaved drafts', () => {
  const files = { 'a.yaml': request('a'), 'b.yaml': request('b') }

  it('a collection update that changed the file under a dirty draft keeps the banner', () => {
    const { store } = opened(collection(files))
    store.markDirty()
    store.externalChange = true
    store.setCollection(collection({ ...files, 'a.yaml': request('a', { url: 'edited elsewhere' }) }), false)
    expect(store.externalChange).toBe(true)
    expect(store.activeTab.draft.url).toBe('https://api.test/a')
  })

  it.each([
    ['a file without unsaved edits changed', { ...files, 'b.yaml': request('b', { url: 'x' }) }],
    ['nothing under the draft changed', files],
  ])('the banner goes when %s', (_, next) => {
    const { store } = opened(collection(files))
    store.markDirty()
    store.externalChange = true
    store.setCollection(collection(next), false)
    expect(store.externalChange).toBe(false)
  })

  it('a pull that rewrites the file under a dirty draft shows the banner', async () => {
    const { store } = opened(collection(files), {
      sync_apply: { pulled: ['shop/a.yaml'], pushed: [], deletedLocal: [], deletedRemote: [] },
      workspace_scan: [],
      collection_reload: collection({ ...files, 'a.yaml': request('a', { url: 'pulled' }) }),
    })
    store.markDirty()
    expect(await store.applySync({ incoming: [], outgoing: [], conflicts: [] }, { push: false })).toBe('applied')
    expect(store.externalChange).toBe(true)
  })

  it('toggling pass-through is the store’s own write, not an outside change', async () => {
    const { store } = opened(collection(files), { request_save: ({ requestPath, request: sent }) => collection({ ...files, [requestPath]: sent }) })
    store.markDirty()
    await store.setRequestPassthrough('a.yaml', true)
    expect(store.externalChange).toBe(false)
    await store.setRequestPassthrough('a.yaml', false)
    expect(store.externalChange).toBe(false)
  })
})
