import { afterEach, describe, expect, it } from 'vitest'
import { activePrompt, resolvePrompt } from '../../lib/prompt.js'
import { recordingExplanation } from '../workspace.js'
import { takeMockEvents } from './mock.js'
import { deferred, flush, uninstall } from '../../test/fakeShell.js'
import { collection, example, failure, opened, request, root, throwing, workspaceRoot } from '../../test/workspaceFixture.js'

afterEach(uninstall)

const started = { sessionId: 7, url: 'http://127.0.0.1:4010', upstream: null }
const event = (id, extra = {}) => ({
  sessionId: 7,
  id,
  method: 'GET',
  path: '/users',
  route: 'GET /users',
  requestPath: 'users.yaml',
  status: 200,
  source: 'mock',
  durationMs: 1,
  recorded: false,
  recordError: null,
  atUnixMs: 1,
  ...extra,
})
const draft = (path, revision, examples, savedExamples = [], name = 'users') => ({
  path,
  request: request(name, { examples }),
  savedExamples,
  revision,
})

function running(handlers = {}) {
  const context = opened(collection(), { mock_start: started, mock_recordings: [], mock_stop: [], ...handlers })
  return context
}

async function started7(handlers) {
  const context = running(handlers)
  await context.store.startMock()
  context.shell.calls.length = 0
  return context
}

describe('start and stop', () => {
  it('starts with the panel options and the pending drafts', async () => {
    const { store, shell } = running()
    store.mockDrafts = { 'users.yaml': draft('users.yaml', 4, [example('rec')]) }
    store.mockMode = 'hybrid'
    store.mockRecord = true
    store.mockPort = 0
    await store.startMock()
    expect(shell.callsOf('mock_start')).toEqual([
      { root, port: 0, environment: null, mode: 'hybrid', record: true, drafts: [draft('users.yaml', 4, [example('rec')])] },
    ])
    expect(store).toMatchObject({ mockRunning: true, mockBusy: false, mockSessionId: 7, mockUrl: started.url, mockRecordingVersions: { 'users.yaml': 4 } })
    expect(shell.commands()).toEqual(['mock_start', 'mock_recordings'])
  })

  it('turns recording off in mode "mock"', async () => {
    const { store, shell } = running()
    store.mockRecord = true
    await store.startMock()
    expect(shell.callsOf('mock_start')[0].record).toBe(false)
  })

  it('stopping during a start stops the server as soon as it answers, without an error', async () => {
    const gate = deferred()
    const { store, shell } = running({ mock_start: gate.handler })
    const start = store.startMock()
    expect(store.mockBusy).toBe(true)
    await store.stopMock()
    gate.resolve(started)
    await start
    expect(shell.callsOf('mock_stop')).toEqual([{ sessionId: 7 }])
    expect([store.mockRunning, store.mockSessionId, store.error, store.mockBusy]).toEqual([false, null, null, false])
  })

  it('a start that answers after another collection was opened stops its server again', async () => {
    const gate = deferred()
    const { store, shell } = running({ mock_start: gate.handler })
    const start = store.startMock()
    store.setCollection({ ...collection(), root: `${workspaceRoot}/blog` }, true)
    gate.resolve(started)
    await start
    expect(shell.callsOf('mock_stop')).toEqual([{ sessionId: 7 }])
    expect([store.mockRunning, store.mockBusy, store.error]).toEqual([false, false, null])
  })

  it('a start while one is starting or running is ignored', async () => {
    const gate = deferred()
    const { store, shell } = running({ mock_start: gate.handler })
    const start = store.startMock()
    await store.startMock()
    gate.resolve(started)
    await start
    await store.startMock()
    expect(shell.callsOf('mock_start')).toHaveLength(1)
  })

  it('a failed start shows the error and stays stopped', async () => {
    const { store } = running({ mock_start: throwing(failure('cannot bind port 4010', 'mock_error', 'in use')) })
    await store.startMock()
    expect([store.mockRunning, store.error]).toEqual([false, 'cannot bind port 4010: in use'])
  })

  it('stop keeps the traffic and the pending recordings, and merges the drafts it gets back', async () => {
    const { store, shell } = await started7()
    store.recordMockEvent(event(1))
    shell.handlers.mock_stop = [draft('users.yaml', 1, [example('rec')])]
    await store.stopMock()
    expect(store).toMatchObject({ mockRunning: false, mockSessionId: null, mockUrl: null })
    expect(store.mockEvents).toHaveLength(1)
    expect(Object.keys(store.mockDrafts)).toEqual(['users.yaml'])
    expect(store.activeTab.draft.examples).toEqual([example('rec')])
  })

  it('a failed stop leaves the server running with the same session', async () => {
    const { store, shell } = await started7()
    shell.handlers.mock_stop = throwing(failure('boom'))
    await store.stopMock()
    expect([store.mockRunning, store.mockSessionId, store.error]).toEqual([true, 7, 'boom'])
  })

  it('switching collections stops the server in the background and empties traffic and drafts', async () => {
    const { store, shell } = await started7()
    store.recordMockEvent(event(1))
    store.mockDrafts = { 'users.yaml': draft('users.yaml', 1, []) }
    store.setCollection({ ...collection(), root: `${workspaceRoot}/blog` }, true)
    expect(shell.callsOf('mock_stop')).toEqual([{ sessionId: 7 }])
    expect([store.mockRunning, store.mockEvents, store.mockDrafts, store.mockSessionId]).toEqual([false, [], {}, null])
  })

  it('reloading the same collection keeps a running server', async () => {
    const { store, shell } = await started7()
    store.setCollection(collection(), false)
    expect(store.mockRunning).toBe(true)
    expect(shell.calls).toEqual([])
  })
})

describe('options', () => {
  it('setMockRecord(true) in mode "mock" leaves recording off and asks nothing', async () => {
    const { store } = running()
    await store.setMockRecord(true)
    expect([store.mockRecord, activePrompt.value]).toEqual([false, null])
  })

  it.each([
    [true, true],
    [null, false],
  ])('turning recording on asks first; answer %j gives %j', async (answer, on) => {
    const { store } = running()
    store.setMockMode('hybrid')
    const asking = store.setMockRecord(true)
    expect(activePrompt.value.spec).toEqual({
      kind: 'confirm',
      title: 'Record real responses?',
      message: recordingExplanation,
      confirm: 'Enable recording',
      danger: true,
    })
    resolvePrompt(answer)
    await asking
    expect(store.mockRecord).toBe(on)
  })

  it('setMockMode to "mock" turns recording off; options are ignored while running', async () => {
    const { store } = running()
    store.mockMode = 'hybrid'
    store.mockRecord = true
    store.setMockMode('mock')
    expect([store.mockMode, store.mockRecord]).toEqual(['mock', false])
    await store.startMock()
    store.setMockMode('passthrough')
    await store.setMockRecord(true)
    expect([store.mockMode, store.mockRecord]).toEqual(['mock', false])
  })
})

describe('traffic', () => {
  it('ignores an event of an earlier session', async () => {
    const { store } = await started7()
    store.recordMockEvent(event(1, { sessionId: 6 }))
    expect(store.mockEvents).toEqual([])
  })

  it('keeps the newest 200 events, newest first', async () => {
    const { store } = await started7()
    for (let id = 1; id <= 201; id += 1) store.recordMockEvent(event(id))
    expect(store.mockEvents).toHaveLength(200)
    expect([store.mockEvents[0].id, store.mockEvents[199].id]).toEqual([201, 2])
  })

  it('events taken together go in as they would one by one', async () => {
    const { store, shell } = await started7()
    takeMockEvents(store, [event(1), event(2, { sessionId: 6 }), event(3)])
    expect(store.mockEvents.map((e) => e.id)).toEqual([3, 1])
    takeMockEvents(store, Array.from({ length: 250 }, (_, i) => event(i + 4)))
    expect(store.mockEvents).toHaveLength(200)
    expect([store.mockEvents[0].id, store.mockEvents[199].id]).toEqual([253, 54])
    await takeMockEvents(store, [event(254, { recorded: true }), event(255, { recorded: true })])
    expect(shell.commands()).toEqual(['mock_recordings'])
  })

  it('a recorded event refreshes the pending recordings', async () => {
    const { store, shell } = await started7()
    await store.recordMockEvent(event(1, { recorded: true }))
    expect(shell.commands()).toEqual(['mock_recordings'])
  })

  it('selecting an event shows its exchange unless the session moved on', async () => {
    const gate = deferred()
    const { store, shell } = await started7({ mock_exchange: gate.handler })
    const selecting = store.selectMockEvent(3)
    expect(shell.callsOf('mock_exchange')).toEqual([{ id: 3, sessionId: 7 }])
    store.mockSessionId = 8
    gate.resolve({ event: event(3) })
    await selecting
    expect(store.mockSelected).toBeNull()
  })

  it('clearing the traffic without a session makes no call', async () => {
    const { store, shell } = running()
    store.mockEvents = [event(1)]
    await store.clearMockEvents()
    expect([store.mockEvents, shell.calls]).toEqual([[], []])
  })

  it('recording an exchange merges the drafts, marks the event and says what to do', async () => {
    const { store, shell } = await started7({ mock_record: [draft('users.yaml', 1, [example('manual')])] })
    store.recordMockEvent(event(5))
    store.mockSelected = { event: event(5) }
    await store.recordMockExchange(5)
    expect(shell.callsOf('mock_record')).toEqual([{ root, id: 5, sessionId: 7 }])
    expect([store.mockEvents[0].recorded, store.mockSelected.event.recorded]).toEqual([true, true])
    expect(store.notice).toBe('Example ready to use. Save the request to keep it on disk.')
    expect(store.activeTab.dirty).toBe(true)
  })

  it('reload events apply to the running session only', async () => {
    const { store } = await started7()
    store.mockReloadFailed(failure('invalid yaml', 'yaml_invalid'), 6)
    expect(store.mockReloadError).toBeNull()
    store.mockReloadFailed(failure('invalid yaml', 'yaml_invalid', 'line 3'), 7)
    expect(store.mockReloadError).toBe('invalid yaml: line 3')
    await store.mockReloaded('https://api.test', 7)
    expect([store.mockReloadError, store.mockUpstream]).toEqual([null, 'https://api.test'])
  })
})

describe('recording drafts', () => {
  it('a draft for a path without a tab opens a dirty tab in the background', async () => {
    const { store } = await started7()
    const active = store.activeTabId
    store.applyRecordingDrafts([draft('recorded/get-orders.yaml', 1, [example('Response 200')], null, 'orders')])
    const tab = store.tabs[1]
    expect(tab).toMatchObject({ path: 'recorded/get-orders.yaml', savedPath: null, savedExamples: null, dirty: true })
    expect(tab.draft.examples).toEqual([example('Response 200')])
    expect(store.activeTabId).toBe(active)
  })

  it('the same draft arriving twice is merged once', async () => {
    const { store } = await started7()
    const once = draft('users.yaml', 1, [example('rec')])
    store.applyRecordingDrafts([once])
    store.applyRecordingDrafts([once])
    expect(store.activeTab.draft.examples).toEqual([example('rec')])
  })

  it('a draft path with backslashes is kept with slashes', async () => {
    const { store } = await started7()
    store.applyRecordingDrafts([draft('recorded\\orders.yaml', 1, [])])
    expect(Object.keys(store.mockDrafts)).toEqual(['recorded/orders.yaml'])
    expect(store.mockRecordingVersions).toEqual({ 'recorded/orders.yaml': 1 })
  })

  it('edits made in the tab survive a newer recording', async () => {
    const { store } = await started7()
    store.applyRecordingDrafts([draft('users.yaml', 1, [example('rec', 200)])])
    store.activeTab.draft.examples.push(example('mine', 404))
    store.applyRecordingDrafts([draft('users.yaml', 2, [example('rec', 200), example('rec 2', 201)])])
    expect(store.activeTab.draft.examples.map((e) => e.name)).toEqual(['rec', 'mine', 'rec 2'])
  })

  it('saving a request whose recording moved on during the save keeps it dirty and says so', async () => {
    const gate = deferred()
    const { store, shell } = await started7({ request_save: gate.handler, workspace_scan: [] })
    store.applyRecordingDrafts([draft('users.yaml', 1, [example('rec')])])
    const saving = store.saveDraft()
    shell.handlers.mock_resolve_recording = false
    shell.handlers.mock_recordings = [draft('users.yaml', 2, [example('rec'), example('rec 2')])]
    gate.resolve(collection({ 'users.yaml': request('users', { examples: [example('rec')] }) }))
    expect(await saving).toBe(false)
    expect(shell.callsOf('mock_resolve_recording')).toEqual([{ sessionId: 7, path: 'users.yaml', revision: 1 }])
    expect(store.activeTab.dirty).toBe(true)
    expect(store.notice).toBe('A new response was recorded while saving or closing. Review the pending draft.')
  })

  it('a save settles the pending recording and drops it', async () => {
    const { store } = await started7({
      request_save: ({ request: sent }) => collection({ 'users.yaml': sent }),
      mock_resolve_recording: true,
      workspace_scan: [],
    })
    store.applyRecordingDrafts([draft('users.yaml', 1, [example('rec')])])
    expect(await store.saveDraft()).toBe(true)
    expect(store.mockDrafts).toEqual({})
  })

  it('without a server a pending draft is simply dropped when its tab closes', async () => {
    const { store, shell } = running()
    store.mockDrafts = { 'users.yaml': draft('users.yaml', 3, []) }
    expect(await store.closeTab(store.activeTabId)).toBe(true)
    expect([store.mockDrafts, shell.calls]).toEqual([{}, []])
  })

  it('a tab whose recording cannot be settled stays open', async () => {
    const { store } = await started7({ mock_resolve_recording: throwing(failure('mock_config_error')) })
    store.applyRecordingDrafts([draft('users.yaml', 1, [])])
    expect(await store.closeTab(store.activeTabId)).toBe(false)
    expect(store.tabs).toHaveLength(1)
    expect(store.error).toBe('mock_config_error')
  })
})

describe('pass-through', () => {
  it('saves only the mock member; a tab\u2019s unsaved edits stay unsaved', async () => {
    const base = request('users', { examples: [example('ok')] })
    const { store, shell } = opened(collection({ 'users.yaml': base }), {
      request_save: ({ request: sent }) => collection({ 'users.yaml': sent }),
    })
    store.activeTab.draft.url = 'edited'
    store.markDirty()
    await store.setRequestPassthrough('users.yaml', true)
    const [args] = shell.callsOf('request_save')
    expect(args.request).toMatchObject({ url: 'https://api.test/users', mock: 'passthrough' })
    expect(args.expectedExamples).toEqual([example('ok')])
    expect(store.activeTab).toMatchObject({ dirty: true, draft: { url: 'edited', mock: 'passthrough' } })
    await flush()
  })
})
