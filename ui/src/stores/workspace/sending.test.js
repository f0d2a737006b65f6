import { afterEach, describe, expect, it, vi } from 'vitest'
import { isReactive } from 'vue'
import { deferred, uninstall } from '../../test/fakeShell.js'
import { collection, failure, opened, request, root, throwing } from '../../test/workspaceFixture.js'
import { holdEdit, releaseEdit } from '../../lib/pendingEdits.js'

afterEach(() => {
  vi.unstubAllGlobals()
  uninstall()
})

const okResponse = (extra = {}) => ({
  status: 200,
  headers: [],
  body: '{}',
  bodySize: 2,
  durationMs: 5,
  error: null,
  errorCode: null,
  captured: [],
  script: { changes: [], log: [], tests: [] },
  ...extra,
})

// A collection with variables and an optional environment "dev", and handlers that save what
// they are sent back into the collection, the way the native side answers.
function workspace({ variables = {}, env = null, response = okResponse() } = {}) {
  const environments = env ? [{ name: 'dev', variables: env }] : []
  const dto = collection(undefined, { meta: { name: 'Shop', variables, auth: null }, environments })
  const context = opened(dto)
  const { shell } = context
  shell.handlers.request_send = response
  shell.handlers.environment_save = ({ environment }) => ({ ...dto, environments: [environment] })
  shell.handlers.collection_meta_save = ({ meta }) => ({ ...dto, meta, environments: context.store.collection.environments })
  shell.handlers.secret_set = null
  return context
}

const captured = (...pairs) => pairs.map(([name, value]) => ({ name, source: 'body:$.x', value }))
const change = (scope, name, value) => ({ scope, name, value })
const withChanges = (...changes) => okResponse({ script: { changes, log: [], tests: [] } })

describe('sendDraft', () => {
  it('keeps the record that came back as it is, without a reactive wrapper', async () => {
    const body = `[${'1,'.repeat(1000)}1]`
    const { store } = workspace({ response: okResponse({ body, bodySize: body.length }) })
    await store.sendDraft()
    expect(isReactive(store.activeTab.response)).toBe(false)
    expect(store.activeTab.response.body).toBe(body)
    expect(store.activeTab.response.status).toBe(200)
  })

  it('sends an edit its editor still holds', async () => {
    const { store, shell } = workspace()
    const report = () => {
      releaseEdit(report)
      store.activeTab.draft.body = 'held'
    }
    holdEdit(report)
    await store.sendDraft()
    expect(shell.callsOf('request_send')[0].request.body).toBe('held')
  })

  it('sends the draft with the environment, globals, runtime and a send id', async () => {
    vi.stubGlobal('crypto', { randomUUID: () => 'send-uuid' })
    const gate = deferred()
    const { store, shell } = workspace({ env: {} })
    shell.handlers.request_send = gate.handler
    store.globals = { g: '1' }
    store.runtime = { r: '2' }
    store.error = 'old'
    store.notice = 'old'
    const running = store.sendDraft()
    expect(store.activeTab).toMatchObject({ sending: true, sendId: 'send-uuid', response: null })
    expect([store.error, store.notice]).toEqual([null, null])
    gate.resolve(okResponse())
    await running
    const [args] = shell.callsOf('request_send')
    expect(shell.calls[0].keys).toEqual(['root', 'request', 'environment', 'globals', 'runtime', 'sendId'])
    expect(args).toMatchObject({ root, environment: 'dev', globals: { g: '1' }, runtime: { r: '2' }, sendId: 'send-uuid' })
    expect(args.request.name).toBe('users')
    expect(store.activeTab).toMatchObject({ sending: false, sendId: null, response: okResponse() })
  })

  it('writes into the tab it started from, even after the user switched tabs', async () => {
    const gate = deferred()
    const { store, shell } = opened(collection({ 'a.yaml': request('a'), 'b.yaml': request('b') }))
    shell.handlers.request_send = gate.handler
    const running = store.sendDraft()
    store.select('b.yaml')
    gate.resolve(okResponse())
    await running
    expect(store.tabs.map((tab) => tab.response?.status ?? null)).toEqual([200, null])
  })

  it('a cancelled send leaves no response and says so', async () => {
    const { store } = workspace({ response: throwing(failure('request cancelled', 'cancelled')) })
    await store.sendDraft()
    expect([store.activeTab.response, store.notice, store.error]).toEqual([null, 'Request cancelled', null])
  })

  it.each([
    ['a bridge refusal', 'invalid args `request` for command `request_send`: missing field `url`', null],
    ['an error record', failure('script timed out', 'script_error', 'pre-request'), 'script_error'],
  ])('%s becomes a failure response', async (_, refusal, code) => {
    const { store } = workspace({ response: throwing(refusal) })
    await store.sendDraft()
    expect(store.activeTab.response).toEqual({
      status: 0,
      headers: [],
      body: '',
      bodySize: 0,
      durationMs: 0,
      error: typeof refusal === 'string' ? refusal : 'script timed out: pre-request',
      errorCode: code,
      captured: [],
    })
  })

  it('cancelSend asks the native side to cancel the running send', async () => {
    const gate = deferred()
    const { store, shell } = workspace()
    shell.handlers.request_send = gate.handler
    shell.handlers.request_cancel = true
    const running = store.sendDraft()
    const id = store.activeTab.sendId
    await store.cancelSend()
    expect(shell.callsOf('request_cancel')).toEqual([{ sendId: id }])
    gate.reject(failure('request cancelled', 'cancelled'))
    await running
  })

  it('cancelSend does nothing when nothing is sending', async () => {
    const { store, shell } = workspace()
    await store.cancelSend()
    expect(shell.calls).toEqual([])
  })
})

describe('captures', () => {
  it.each([
    ['into the active environment', { env: { token: 'old' } }, 'Captured token \u2192 dev', 'environment_save'],
    ['into the collection variables without an environment', {}, 'Captured token \u2192 collection variables', 'collection_meta_save'],
  ])('a captured value goes %s', async (_, options, notice, command) => {
    const { store, shell } = workspace({ ...options, response: okResponse({ captured: captured(['token', 'abc']) }) })
    await store.sendDraft()
    expect(store.notice).toBe(notice)
    expect(shell.callsOf(command)).toHaveLength(1)
    expect(store.lookup('token')).toBe('abc')
  })

  it('saves the environment under its own name with the values laid over', async () => {
    const { store, shell } = workspace({ env: { base: 'b', token: 'old' } })
    await store.persistCaptures(captured(['token', 'new'], ['id', '7'], ['token', 'newest']))
    expect(shell.callsOf('environment_save')).toEqual([
      { root, previousName: 'dev', environment: { name: 'dev', variables: { base: 'b', token: 'newest', id: '7' } } },
    ])
    expect(store.notice).toBe('Captured token, id \u2192 dev')
  })

  it('a capture without a match writes nothing', async () => {
    const { store, shell } = workspace({ response: okResponse({ captured: captured(['token', null]) }) })
    await store.sendDraft()
    expect(store.notice).toBe('No value for token')
    expect(shell.commands()).toEqual(['request_send'])
  })

  it('captures of a failed send are not kept', async () => {
    const { store, shell } = workspace({ response: okResponse({ status: 0, captured: captured(['token', 'x']) }) })
    await store.sendDraft()
    expect(shell.commands()).toEqual(['request_send'])
  })

  it('a value captured for a keychain-backed variable goes to the keychain, the reference stays', async () => {
    const { store, shell } = workspace({ env: { token: { keychain: 'shop/token' }, base: 'b' } })
    await store.persistCaptures(captured(['token', 'abc'], ['id', '1']))
    expect(shell.callsOf('secret_set')).toEqual([{ key: 'shop/token', value: 'abc' }])
    expect(shell.callsOf('environment_save')[0].environment.variables).toEqual({ token: { keychain: 'shop/token' }, base: 'b', id: '1' })
  })

  it('a failing save shows the error and adds no part', async () => {
    const { store, shell } = workspace({ env: {} })
    shell.handlers.environment_save = throwing(failure('cannot access /c/environments/dev.yaml'))
    expect(await store.persistCaptures(captured(['token', 'x'], ['gone', null]))).toBe('No value for gone')
    expect(store.error).toBe('cannot access /c/environments/dev.yaml')
  })
})

describe('script changes', () => {
  it('an environment change without an active environment stays in runtime', async () => {
    const { store, shell } = workspace({ response: withChanges(change('environment', 'session', 's1')) })
    await store.sendDraft()
    expect(store.runtime).toEqual({ session: 's1' })
    expect(store.notice).toBe('session kept in runtime (no environment is active)')
    expect(shell.commands()).toEqual(['request_send'])
  })

  it('a change to a keychain-backed collection variable writes the keychain, not collection.yaml', async () => {
    const { store, shell } = workspace({ variables: { token: { keychain: 'shop/token' } } })
    expect(await store.applyScriptChanges([change('collection', 'token', 'fresh')])).toBe('Script updated keychain shop/token')
    expect(shell.commands()).toEqual(['secret_set'])
    expect(shell.callsOf('secret_set')).toEqual([{ key: 'shop/token', value: 'fresh' }])
  })

  it('unsetting a keychain-backed collection variable removes the reference and leaves the keychain', async () => {
    const { store, shell } = workspace({ variables: { token: { keychain: 'shop/token' }, keep: '1' } })
    expect(await store.applyScriptChanges([change('collection', 'token', null)])).toBe('Script set token \u2192 collection variables')
    expect(shell.commands()).toEqual(['collection_meta_save'])
    expect(shell.callsOf('collection_meta_save')[0].meta.variables).toEqual({ keep: '1' })
  })

  it('a change to globals updates local storage and adds no notice part', async () => {
    const { store, storage } = workspace()
    store.globals = { a: '1' }
    expect(await store.applyScriptChanges([change('globals', 'b', '2')])).toBeNull()
    expect(store.globals).toEqual({ a: '1', b: '2' })
    expect(JSON.parse(storage.get('korvane.globals'))).toEqual({ a: '1', b: '2' })
  })

  it('runs every scope and joins the parts in order', async () => {
    const { store, shell } = workspace({ env: { e: 'old' }, variables: { k: { keychain: 'ref' } } })
    store.runtime = { gone: 'x' }
    const text = await store.applyScriptChanges([
      change('runtime', 'gone', null),
      change('runtime', 'r', '1'),
      change('environment', 'e', 'new'),
      change('collection', 'c', 'v'),
      change('collection', 'k', 'secret'),
    ])
    expect(text).toBe(
      'Script updated keychain ref \u00b7 Script set e \u2192 dev \u00b7 Script set c \u2192 collection variables',
    )
    expect(store.runtime).toEqual({ r: '1' })
    expect(shell.commands()).toEqual(['secret_set', 'environment_save', 'collection_meta_save'])
  })

  it('a failing write adds its text to the error and the rest still runs', async () => {
    const { store, shell } = workspace({ env: {}, variables: { k: { keychain: 'ref' } } })
    shell.handlers.secret_set = throwing(failure('cannot write keychain key \'ref\'', 'keychain_error'))
    shell.handlers.environment_save = throwing(failure('disk full'))
    store.error = null
    const text = await store.applyScriptChanges([change('collection', 'k', 's'), change('environment', 'e', '1'), change('collection', 'c', '2')])
    expect(text).toBe('Script set c \u2192 collection variables')
    expect(store.error).toBe('cannot write keychain key \'ref\' \u00b7 disk full')
  })

  it('sendDraft joins captures first, then script changes', async () => {
    const response = okResponse({ captured: captured(['token', 't']), script: { changes: [change('environment', 's', '1')], log: [], tests: [] } })
    const { store } = workspace({ response })
    await store.sendDraft()
    expect(store.notice).toBe('Captured token \u2192 collection variables \u00b7 s kept in runtime (no environment is active)')
  })
})

describe('variables, secrets and environments', () => {
  it('saveEnvironment that renames dev makes the new name active', async () => {
    const { store, shell } = workspace({ env: {} })
    shell.handlers.environment_save = ({ environment }) => ({ ...store.collection, environments: [environment] })
    await store.saveEnvironment('dev', { name: 'development', variables: {} })
    expect(shell.callsOf('environment_save')[0]).toEqual({ root, previousName: 'dev', environment: { name: 'development', variables: {} } })
    expect(store.environment).toBe('development')
  })

  it('deleting the active environment selects the first one left', async () => {
    const { store, shell } = workspace({ env: {} })
    shell.handlers.environment_delete = { ...store.collection, environments: [{ name: 'prod', variables: {} }] }
    await store.deleteEnvironment('dev')
    expect(store.environment).toBe('prod')
  })

  it.each([
    ['saveCollectionMeta', [{ name: '' }], 'collection_meta_save', 'Saving collection\u2026'],
    ['saveEnvironment', [null, { name: '', variables: {} }], 'environment_save', 'Saving environment\u2026'],
    ['deleteEnvironment', ['dev'], 'environment_delete', 'Deleting environment\u2026'],
  ])('%s shows its label and passes a failure on', async (action, args, command, label) => {
    const refusal = failure('name is required', 'invalid_collection')
    const gate = deferred()
    const { store, shell } = workspace()
    shell.handlers[command] = gate.handler
    const running = store[action](...args)
    expect(store.activity).toBe(label)
    gate.reject(refusal)
    await expect(running).rejects.toBe(refusal)
    expect([store.error, store.loading]).toEqual(['name is required', false])
  })

  it('saveCollectionMeta refreshes the picker after saving', async () => {
    const { store, shell } = workspace()
    shell.handlers.workspace_scan = []
    await store.saveCollectionMeta({ name: 'Store', variables: {}, auth: null })
    expect(shell.commands()).toEqual(['collection_meta_save', 'workspace_scan'])
    expect(store.collections[0]).toEqual({ root, name: 'Store', error: null })
  })

  it('setSecret passes a failure on', async () => {
    const refusal = failure('secret key is required', 'invalid_secret')
    const { store, shell } = workspace()
    shell.handlers.secret_set = throwing(refusal)
    await expect(store.setSecret('', 'x')).rejects.toBe(refusal)
    expect(store.error).toBe('secret key is required')
  })
})
