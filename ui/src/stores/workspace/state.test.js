import { afterEach, describe, expect, it } from 'vitest'
import { normalizeCollection, normalizeRequest, useWorkspaceStore } from '../workspace.js'
import { uninstall } from '../../test/fakeShell.js'
import { collection, example, opened, request, root, settings, setup, workspaceRoot } from '../../test/workspaceFixture.js'

afterEach(uninstall)

describe('normalisation', () => {
  it('fills what a request file may leave out', () => {
    const raw = { name: 'a', method: 'GET', url: 'u', headers: {}, auth: null, params: {}, body: null, examples: [] }
    expect(normalizeRequest(raw)).toEqual({
      ...raw,
      notes: '',
      body_mode: 'auto',
      capture: {},
      form_data: [],
      script: { pre_request: '', post_response: '' },
    })
    expect(raw).not.toHaveProperty('notes')
  })

  it.each([
    ['absent', {}, { pre_request: '', post_response: '' }],
    ['with one text', { script: { post_response: 'x' } }, { pre_request: '', post_response: 'x' }],
    ['with nulls and extras', { script: { pre_request: null, post_response: 'y', extra: 1 } }, { pre_request: '', post_response: 'y' }],
  ])('makes a fresh script when %s', (_, extra, script) => {
    expect(normalizeRequest(request('a', extra)).script).toEqual(script)
  })

  it('shows a form-data part without kind as a text part without content type', () => {
    const form = normalizeRequest(request('a', { form_data: [{ name: 'f', value: 'v' }, { name: 'g', value: '/p', kind: 'file', content_type: 'image/png' }] }))
    expect(form.form_data).toEqual([
      { name: 'f', value: 'v', kind: 'text', content_type: null },
      { name: 'g', value: '/p', kind: 'file', content_type: 'image/png' },
    ])
  })

  it('keeps what the request has', () => {
    const full = request('a', { notes: 'n', body_mode: 'raw', capture: { t: 'body:$.t' }, mock: 'passthrough' })
    expect(normalizeRequest(full)).toMatchObject({ notes: 'n', body_mode: 'raw', capture: { t: 'body:$.t' }, mock: 'passthrough' })
  })

  it('normalises the notes and every request of a collection', () => {
    const dto = collection({ 'a.yaml': request('a') })
    const normal = normalizeCollection(dto)
    expect(normal.meta.notes).toBe('')
    expect(normal.requests[0].request.script).toEqual({ pre_request: '', post_response: '' })
    expect(dto.meta).not.toHaveProperty('notes')
  })

  it('opens a request file without optional members in a clean tab', () => {
    const { store } = opened(collection({ 'a.yaml': request('a') }))
    expect(store.activeTab.dirty).toBe(false)
    expect(store.activeTab.draft).toMatchObject({ notes: '', body_mode: 'auto', capture: {}, script: { pre_request: '', post_response: '' } })
  })
})

describe('state', () => {
  it('starts as described', () => {
    const { store } = setup()
    expect(store.$state).toMatchObject({
      settings: null,
      collections: [],
      collection: null,
      tabs: [],
      activeTabId: null,
      environment: null,
      runtime: {},
      loading: false,
      activity: null,
      externalChange: false,
      syncedAt: 0,
      error: null,
      notice: null,
      globals: {},
      mockRunning: false,
      mockBusy: false,
      mockGeneration: 0,
      mockSessionId: null,
      mockPort: 4010,
      mockMode: 'mock',
      mockRecord: false,
      mockView: false,
      mockDrafts: {},
      mockRecordingVersions: {},
      sync: { status: null, busy: false, lastAutoAt: 0, error: null },
    })
  })

  it.each([
    ['JSON', '{"token":"t","k":{"keychain":"ref"}}', { token: 't', k: { keychain: 'ref' } }],
    ['not JSON', '{oops', {}],
  ])('reads globals stored as %s', (_, text, globals) => {
    const { store } = setup({}, { 'korvane.globals': text })
    expect(store.globals).toEqual(globals)
    expect(store.error).toBeNull()
  })

  it('has the 77 actions of the page', () => {
    const { store } = setup()
    const actions = Object.keys(store).filter((key) => typeof store[key] === 'function' && key !== 'lookup' && !/^[$_]/.test(key))
    expect(actions).toHaveLength(77)
  })
})

describe('getters', () => {
  it('finds the active workspace, tab and dirty tabs', () => {
    const { store } = opened(collection({ 'a.yaml': request('a'), 'b.yaml': request('b') }))
    expect(store.activeWorkspace).toEqual({ name: 'Personal', root: workspaceRoot })
    expect(store.activeTab.path).toBe('a.yaml')
    expect(store.hasDirtyTabs).toBe(false)
    store.markDirty()
    expect(store.hasDirtyTabs).toBe(true)
  })

  it('gives no sync settings while the settings are missing', () => {
    const { store } = setup()
    expect([store.activeWorkspace, store.syncConfig]).toEqual([null, null])
    store.settings = settings({ workspaces: [{ name: 'P', root: workspaceRoot, sync: { auto: 'check', kind: 'git' } }] })
    expect(store.syncConfig).toEqual({ auto: 'check', kind: 'git' })
  })

  it('looks up runtime, environment, collection and globals in that order', () => {
    const dto = collection(undefined, {
      meta: { name: 'Shop', variables: { a: 'collection', c: 'collection' }, auth: null },
      environments: [{ name: 'dev', variables: { a: 'dev', e: 'dev' } }],
    })
    const { store } = opened(dto)
    store.globals = { a: 'global', g: 'global' }
    store.runtime = { r: 'runtime' }
    expect(['a', 'e', 'c', 'g', 'r'].map(store.lookup)).toEqual(['dev', 'dev', 'collection', 'global', 'runtime'])
    store.environment = 'prod'
    expect(['a', 'e'].map(store.lookup)).toEqual(['collection', undefined])
  })

  it('shows recording drafts as mock routes', () => {
    const { store } = opened(collection({ 'a.yaml': request('a'), 'b.yaml': request('b') }))
    store.mockDrafts = {
      'a.yaml': { path: 'a.yaml', request: request('recorded a', { method: 'POST', examples: [example('ok')] }), revision: 1, savedExamples: [] },
      'recorded/new.yaml': { path: 'recorded/new.yaml', request: request('new'), revision: 2, savedExamples: null },
    }
    const routes = store.mockRequests
    expect(routes.map((route) => route.path)).toEqual(['a.yaml', 'b.yaml', 'recorded/new.yaml'])
    expect(routes[0].request).toMatchObject({ name: 'a', method: 'GET', examples: [example('ok')] })
    expect(routes[2].request.name).toBe('new')
  })
})

describe('tab records', () => {
  it('numbers tabs page-wide and never reuses an id', async () => {
    const { store } = opened(collection({ 'a.yaml': request('a'), 'b.yaml': request('b') }))
    const first = store.activeTab.id
    await store.closeTab(first)
    store.select('a.yaml')
    expect(store.activeTab.id).not.toBe(first)
    expect(store.activeTab.id).toMatch(/^tab-\d+$/)
  })

  it('keeps the saved examples of a file and none for a new draft', () => {
    const { store } = opened(collection({ 'a.yaml': request('a', { examples: [example('ok')] }) }))
    expect(store.activeTab).toMatchObject({ path: 'a.yaml', savedPath: 'a.yaml', savedExamples: [example('ok')], response: null, sending: false, saving: false, sendId: null, examplesEditor: null })
    store.newRequest()
    expect(store.activeTab).toMatchObject({ path: 'new-request.yaml', savedPath: null, savedExamples: null, dirty: true })
    expect(useWorkspaceStore().collection.root).toBe(root)
  })
})
