import { afterEach, describe, expect, it } from 'vitest'
import { deferred, uninstall } from '../../test/fakeShell.js'
import { holdEdit, releaseEdit } from '../../lib/pendingEdits.js'
import { collection, example, failure, opened, request, root, throwing } from '../../test/workspaceFixture.js'

afterEach(uninstall)

const three = { 'a.yaml': request('a'), 'b.yaml': request('b'), 'c.yaml': request('c') }

function threeTabs() {
  const context = opened(collection(three))
  context.store.select('b.yaml')
  context.store.select('c.yaml')
  return context
}

describe('tabs', () => {
  it('select of a path with a tab activates it and adds none', () => {
    const { store } = threeTabs()
    store.mockView = true
    store.select('a.yaml')
    expect([store.tabs.length, store.activeTab.path, store.mockView]).toEqual([3, 'a.yaml', false])
  })

  it('select of a path the collection lacks changes nothing but leaves the mock view', () => {
    const { store } = threeTabs()
    store.mockView = true
    store.select('nope.yaml')
    expect([store.tabs.length, store.activeTab.path, store.mockView]).toEqual([3, 'c.yaml', false])
  })

  it.each([
    ['the active middle tab', 1, 'c.yaml'],
    ['the last tab', 2, 'b.yaml'],
    ['the first tab', 0, 'b.yaml'],
  ])('closing %s activates its neighbour', async (_, index, next) => {
    const { store } = threeTabs()
    store.activateTab(store.tabs[index].id)
    expect(await store.closeTab(store.tabs[index].id)).toBe(true)
    expect(store.activeTab.path).toBe(next)
  })

  it('closing the only tab leaves none active', async () => {
    const { store } = opened()
    await store.closeTab(store.activeTabId)
    expect([store.tabs, store.activeTabId]).toEqual([[], null])
  })

  it('two new requests in a row get distinct file names', () => {
    const { store } = opened(collection({ 'new-request.yaml': request('x'), 'sub/new-request-2.yaml': request('y') }))
    store.newRequest()
    store.newRequest()
    expect(store.tabs.slice(1).map((tab) => tab.path)).toEqual(['new-request-2.yaml', 'new-request-3.yaml'])
    expect(store.activeTab).toMatchObject({ dirty: true, savedPath: null, draft: { name: 'New request', method: 'GET', url: '' } })
  })

  it.each([
    ['a free path', 'api/users.yaml', 'api/users.yaml'],
    ['a path a request has', 'a.yaml', 'new-request.yaml'],
    ['no path', null, 'new-request.yaml'],
  ])('openDraft with %s', (_, path, opens) => {
    const { store } = opened(collection(three))
    store.openDraft(request('pasted'), path)
    expect(store.activeTab.path).toBe(opens)
  })

  it('openDraft without a collection does nothing', () => {
    const { store } = opened()
    store.collection = null
    store.openDraft(request('x'))
    expect(store.tabs).toHaveLength(1)
  })

  it('setFolder changes the path of the active tab and marks it dirty', () => {
    const { store } = opened(collection({ 'api/a.yaml': request('a') }))
    store.setFolder('')
    expect(store.activeTab).toMatchObject({ path: 'a.yaml', savedPath: 'api/a.yaml', dirty: true })
    store.setFolder('v2/x')
    expect(store.activeTab.path).toBe('v2/x/a.yaml')
  })
})

describe('request files', () => {
  it('rename points the tabs at the new file and takes the new name', async () => {
    const renamed = collection({ 'b.yaml': request('b'), 'c.yaml': request('c'), 'people.yaml': request('People') })
    const { store, shell } = threeTabs()
    store.activateTab(store.tabs[0].id)
    store.activeTab.draft.url = 'edited'
    store.markDirty()
    shell.handlers.request_rename = { path: 'people.yaml', collection: renamed }
    expect(await store.renameRequest('a.yaml', 'People')).toBe(true)
    expect(shell.callsOf('request_rename')).toEqual([{ root, requestPath: 'a.yaml', name: 'People' }])
    expect(store.activeTab).toMatchObject({ path: 'people.yaml', savedPath: 'people.yaml', draft: { name: 'People', url: 'edited' } })
  })

  it('duplicate opens the copy', async () => {
    const { store } = opened(collection(three), {
      request_duplicate: { path: 'a-copy.yaml', collection: collection({ ...three, 'a-copy.yaml': request('a copy') }) },
    })
    expect(await store.duplicateRequest('a.yaml')).toBe(true)
    expect(store.activeTab.path).toBe('a-copy.yaml')
  })

  it('moving a request to its own folder does nothing', async () => {
    const { store, shell } = opened(collection({ 'api/a.yaml': request('a') }))
    expect(await store.moveRequest('api/a.yaml', 'api')).toBe(false)
    expect(shell.calls).toEqual([])
  })

  it('move sends the folder joined with the file name and follows with the tabs', async () => {
    const { store, shell } = opened(collection({ 'api/a.yaml': request('a') }), { request_move: collection({ 'a.yaml': request('a') }) })
    expect(await store.moveRequest('api/a.yaml', '')).toBe(true)
    expect(shell.callsOf('request_move')).toEqual([{ root, from: 'api/a.yaml', to: 'a.yaml' }])
    expect(store.activeTab).toMatchObject({ path: 'a.yaml', savedPath: 'a.yaml' })
  })

  it('deleting a request closes its tab, even a dirty one, without asking', async () => {
    const { store } = threeTabs()
    store.markDirty()
    globalThis.__KORVANE__.handlers.request_delete = collection({ 'a.yaml': request('a'), 'b.yaml': request('b') })
    expect(await store.deleteRequest('c.yaml')).toBe(true)
    expect(store.tabs.map((tab) => tab.path)).toEqual(['a.yaml', 'b.yaml'])
  })

  it.each(['renameRequest', 'duplicateRequest', 'deleteRequest'])('a failed %s leaves tabs and collection untouched', async (action) => {
    const { store } = threeTabs()
    const before = JSON.stringify([store.tabs, store.collection])
    for (const command of ['request_rename', 'request_duplicate', 'request_delete']) {
      globalThis.__KORVANE__.handlers[command] = throwing(failure('request a.yaml does not exist', 'request_not_found'))
    }
    expect(await store[action]('a.yaml', 'x')).toBe(false)
    expect(store.error).toBe('request a.yaml does not exist')
    expect(JSON.stringify([store.tabs, store.collection])).toBe(before)
  })

  it.each(['renameRequest', 'duplicateRequest', 'moveRequest', 'deleteRequest'])('%s answers false without a collection', async (action) => {
    const { store } = opened()
    store.collection = null
    expect(await store[action]('a.yaml', 'x')).toBe(false)
  })
})

describe('saving', () => {
  const saved = (req) => collection({ 'users.yaml': req })

  it('sends the draft with the saved examples as the common base and becomes clean', async () => {
    const base = request('users', { examples: [example('ok')] })
    const { store, shell } = opened(saved(base), { request_save: ({ request: sent }) => saved(sent), workspace_scan: [] })
    store.activeTab.draft.url = 'https://edited'
    store.markDirty()
    expect(await store.saveDraft()).toBe(true)
    const [args] = shell.callsOf('request_save')
    expect(args).toMatchObject({ root, requestPath: 'users.yaml', expectedExamples: [example('ok')] })
    expect(args.request.url).toBe('https://edited')
    expect(store.activeTab.dirty).toBe(false)
    expect(shell.commands()).toEqual(['request_save', 'workspace_scan'])
  })

  it('takes an edit its editor still holds into the saved payload first', async () => {
    const { store, shell } = opened(saved(request('users')), { request_save: ({ request: sent }) => saved(sent), workspace_scan: [] })
    store.markDirty()
    const report = () => {
      releaseEdit(report)
      store.activeTab.draft.body = { held: true }
    }
    holdEdit(report)
    expect(await store.saveDraft()).toBe(true)
    expect(shell.callsOf('request_save')[0].request.body).toEqual({ held: true })
    expect(store.activeTab.dirty).toBe(false)
  })

  it('a clean tab is saved without a call', async () => {
    const { store, shell } = opened()
    expect(await store.saveDraft()).toBe(true)
    expect(shell.calls).toEqual([])
  })

  it('a never-saved request is sent without expected examples', async () => {
    const { store, shell } = opened(collection(), { request_save: ({ request: sent }) => collection({ 'users.yaml': request('users'), 'new-request.yaml': sent }), workspace_scan: [] })
    store.newRequest()
    expect(await store.saveDraft()).toBe(true)
    expect(shell.callsOf('request_save')[0]).toMatchObject({ requestPath: 'new-request.yaml', expectedExamples: null })
    expect(store.activeTab.savedPath).toBe('new-request.yaml')
  })

  it('after setFolder the save first moves the file, then saves under the new path', async () => {
    const { store, shell } = opened(collection({ 'api/a.yaml': request('a') }), {
      request_move: collection({ 'a.yaml': request('a') }),
      request_save: ({ request: sent }) => collection({ 'a.yaml': sent }),
      workspace_scan: [],
    })
    store.setFolder('')
    expect(await store.saveDraft()).toBe(true)
    expect(shell.commands()).toEqual(['request_move', 'request_save', 'workspace_scan'])
    expect(shell.callsOf('request_move')[0]).toEqual({ root, from: 'api/a.yaml', to: 'a.yaml' })
    expect(store.activeTab).toMatchObject({ path: 'a.yaml', savedPath: 'a.yaml', dirty: false })
  })

  it('when the move succeeds and the save fails, the next attempt only saves', async () => {
    const { store, shell } = opened(collection({ 'api/a.yaml': request('a') }), {
      request_move: collection({ 'a.yaml': request('a') }),
      request_save: throwing(failure('cannot access /c/a.yaml')),
    })
    store.setFolder('')
    expect(await store.saveDraft()).toBe(false)
    expect(store.activeTab).toMatchObject({ savedPath: 'a.yaml', dirty: true, saving: false })
    shell.handlers.request_save = ({ request: sent }) => collection({ 'a.yaml': sent })
    shell.handlers.workspace_scan = []
    shell.calls.length = 0
    expect(await store.saveDraft()).toBe(true)
    expect(shell.commands()).toEqual(['request_save', 'workspace_scan'])
  })

  it('a save during which the user typed keeps the new text and stays dirty', async () => {
    const gate = deferred()
    const { store } = opened(saved(request('users')), { request_save: gate.handler, workspace_scan: [] })
    store.activeTab.draft.url = 'first'
    store.markDirty()
    const running = store.saveDraft()
    expect(store.activeTab.saving).toBe(true)
    store.activeTab.draft.url = 'second'
    gate.resolve(saved(request('users', { url: 'first' })))
    expect(await running).toBe(false)
    expect(store.activeTab).toMatchObject({ dirty: true, saving: false, draft: { url: 'second' } })
  })

  it('a save that comes back after another collection was opened leaves the tab dirty', async () => {
    const gate = deferred()
    const { store } = opened(saved(request('users')), { request_save: gate.handler })
    const tab = store.activeTab
    store.markDirty()
    const running = store.saveTab(tab)
    store.collection = { ...store.collection, root: '/other' }
    gate.resolve(saved(request('users')))
    expect(await running).toBe(false)
    expect(store.collection.root).toBe('/other')
  })

  it('a refused save keeps the draft and shows the error', async () => {
    const { store } = opened(saved(request('users')), {
      request_save: throwing(failure('Examples changed on disk. Reload the request before saving your example edits.', 'examples_changed')),
    })
    store.activeTab.draft.examples.push(example('mine'))
    store.markDirty()
    expect(await store.saveDraft()).toBe(false)
    expect(store.error).toBe('Examples changed on disk. Reload the request before saving your example edits.')
    expect(store.activeTab.draft.examples).toEqual([example('mine')])
  })

  it('refuses a tab whose examples editor holds invalid JSON and calls nothing', async () => {
    const { store, shell } = opened()
    store.markDirty()
    store.activeTab.examplesEditor = { text: '[', baseline: '[]', error: 'Unexpected end of JSON input' }
    expect(await store.saveDraft()).toBe(false)
    expect(store.error).toBe('Fix the Examples JSON in \u201cusers\u201d before saving: Unexpected end of JSON input')
    expect(shell.calls).toEqual([])
  })

  it('saveAllDrafts stops at the first failing tab and leaves the later ones unsaved', async () => {
    const { store, shell } = threeTabs()
    for (const tab of store.tabs) tab.dirty = true
    let n = 0
    shell.handlers.request_save = ({ request: sent }) => {
      n += 1
      if (n === 2) throw failure('denied')
      return collection({ ...three, 'a.yaml': sent })
    }
    shell.handlers.workspace_scan = []
    expect(await store.saveAllDrafts()).toBe(false)
    expect(shell.callsOf('request_save').map((args) => args.requestPath)).toEqual(['a.yaml', 'b.yaml'])
    expect(store.tabs.map((tab) => tab.dirty)).toEqual([false, true, true])
  })

  it('saveDraft without a tab answers false', async () => {
    const { store } = opened(collection({}))
    expect(await store.saveDraft()).toBe(false)
  })
})

describe('response as example', () => {
  const response = (status) => ({
    status,
    headers: [['Content-Type', 'application/json'], ['Date', 'today'], ['CF-Ray', 'x']],
    body: '{"id":1}',
    bodySize: 8,
    durationMs: 3,
    error: null,
    errorCode: null,
    captured: [],
  })

  it('is refused for a failed send', async () => {
    const { store, shell } = opened()
    store.activeTab.response = response(0)
    expect(await store.saveResponseAsExample()).toBe(false)
    expect(shell.calls).toEqual([])
  })

  it('adds "Response 201" and saves it at once', async () => {
    const { store, shell } = opened(collection(), { request_save: ({ request: sent }) => collection({ 'users.yaml': sent }), workspace_scan: [] })
    store.activeTab.response = response(201)
    expect(await store.saveResponseAsExample()).toBe(true)
    const sent = shell.callsOf('request_save')[0].request
    expect(sent.examples).toEqual([{ name: 'Response 201', status: 201, headers: { 'Content-Type': 'application/json' }, body: { id: 1 }, when: null }])
    expect(store.notice).toBe('\u201cResponse 201\u201d saved in Examples.')
    expect(store.activeTab.dirty).toBe(false)
  })
})
