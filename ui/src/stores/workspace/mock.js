// The local mock server: start and stop, live traffic, recordings and pass-through per request.
import { toRaw } from 'vue'
import { api, errorText } from '../../lib/api.js'
import { jsonCopy } from '../../lib/ids.js'
import { confirmAction } from '../../lib/prompt.js'
import { mergeRecordedExamples } from '../../lib/requests.js'
import { newTab, recordingExplanation, tabPath } from './records.js'

const maxEvents = 200

function clearSession(store) {
  store.mockRunning = false
  store.mockSessionId = null
  store.mockEnvironment = null
  store.mockUrl = null
  store.mockUpstream = null
  store.mockSelected = null
  store.mockReloadError = null
}

// Events the page took together go into the traffic list in one step, as they would one by one
// in their order through `recordMockEvent`.
export function takeMockEvents(store, events) {
  if (!store.mockRunning) return
  const mine = events.filter((event) => event.sessionId === store.mockSessionId)
  if (mine.length === 0) return
  const newest = mine.slice(-maxEvents).reverse()
  // Copied from the plain list: under a flood this runs several times a second.
  store.mockEvents = [...newest, ...toRaw(store.mockEvents).slice(0, maxEvents - newest.length)]
  if (mine.some((event) => event.recorded)) return store.refreshRecordings()
}

export const mockActions = {
  async startMock() {
    if (!this.collection || this.mockBusy || this.mockRunning) return
    if (this.mockMode === 'mock') this.mockRecord = false
    const root = this.collection.root
    const environment = this.environment
    this.mockGeneration += 1
    const generation = this.mockGeneration
    this.mockBusy = true
    this.beginActivity('Starting mock server\u2026')
    try {
      const started = await api.startMock(
        root,
        this.mockPort,
        environment,
        this.mockMode,
        this.mockRecord,
        jsonCopy(Object.values(this.mockDrafts)),
      )
      if (this.mockGeneration !== generation || this.collection?.root !== root) {
        // Stopped or replaced while starting: the server it got is not wanted any more.
        await api.stopMock(started.sessionId)
        return
      }
      this.mockRunning = true
      this.mockSessionId = started.sessionId
      this.mockRecordingVersions = Object.fromEntries(
        Object.entries(this.mockDrafts).map(([path, draft]) => [path, draft.revision]),
      )
      this.mockEnvironment = environment
      this.mockUrl = started.url
      this.mockUpstream = started.upstream ?? null
      this.mockEvents = []
      this.mockSelected = null
      this.mockReloadError = null
      await this.refreshRecordings()
    } catch (failure) {
      if (this.mockGeneration === generation) this.error = errorText(failure)
    } finally {
      this.mockBusy = false
      this.endActivity()
    }
  },

  async stopMock() {
    if (this.mockBusy) {
      this.mockGeneration += 1
      return
    }
    const session = this.mockSessionId
    this.mockBusy = true
    this.mockGeneration += 1
    this.beginActivity('Stopping mock server\u2026')
    try {
      const drafts = await api.stopMock(session)
      if (this.mockSessionId !== session) return
      this.applyRecordingDrafts(drafts ?? [])
      clearSession(this)
    } catch (failure) {
      this.error = errorText(failure)
    } finally {
      this.mockBusy = false
      this.endActivity()
    }
  },

  resetMock() {
    this.mockGeneration += 1
    if (this.mockRunning && this.mockSessionId !== null) {
      api.stopMock(this.mockSessionId).catch((failure) => {
        this.error = errorText(failure)
      })
    }
    clearSession(this)
    this.mockEvents = []
    this.mockDrafts = {}
    this.mockRecordingVersions = {}
  },

  setMockMode(mode) {
    if (this.mockRunning || this.mockBusy) return
    this.mockMode = mode
    if (mode === 'mock') this.mockRecord = false
  },

  async setMockRecord(wish) {
    if (this.mockRunning || this.mockBusy) return
    const wanted = this.mockMode === 'mock' ? false : wish
    if (wanted && !(await confirmAction('Record real responses?', recordingExplanation, 'Enable recording'))) return
    if (this.mockRunning || this.mockBusy) return
    this.mockRecord = this.mockMode === 'mock' ? false : wanted
  },

  recordMockEvent(event) {
    return takeMockEvents(this, [event])
  },

  async selectMockEvent(id) {
    const session = this.mockSessionId
    if (session === null) return
    try {
      const exchange = await api.mockExchange(id, session)
      if (this.mockSessionId === session) this.mockSelected = exchange
    } catch (failure) {
      if (this.mockSessionId !== session) return
      this.mockSelected = null
      this.error = errorText(failure)
    }
  },

  async clearMockEvents() {
    const session = this.mockSessionId
    if (session === null) {
      this.mockEvents = []
      this.mockSelected = null
      return
    }
    try {
      await api.clearMock(session)
      if (this.mockSessionId !== session) return
      this.mockEvents = []
      this.mockSelected = null
    } catch (failure) {
      if (this.mockSessionId === session) this.error = errorText(failure)
    }
  },

  async recordMockExchange(id) {
    const session = this.mockSessionId
    if (!this.collection || session === null) return
    const root = this.collection.root
    this.beginActivity('Adding response to Examples\u2026')
    const current = () => this.collection?.root === root && this.mockSessionId === session
    try {
      const drafts = await api.recordMockExchange(root, id, session)
      if (!current()) return
      this.applyRecordingDrafts(drafts ?? [])
      this.mockEvents = this.mockEvents.map((event) => (event.id === id ? { ...event, recorded: true } : event))
      if (this.mockSelected?.event?.id === id) this.mockSelected.event = { ...this.mockSelected.event, recorded: true }
      this.notice = 'Example ready to use. Save the request to keep it on disk.'
    } catch (failure) {
      if (current()) this.error = errorText(failure)
    } finally {
      this.endActivity()
    }
  },

  mockReloaded(upstream, sessionId) {
    if (sessionId !== this.mockSessionId) return
    this.mockReloadError = null
    this.mockUpstream = upstream ?? null
    return this.refreshRecordings()
  },

  mockReloadFailed(error, sessionId) {
    if (sessionId !== this.mockSessionId) return
    this.mockReloadError = errorText(error)
  },

  async refreshRecordings() {
    const session = this.mockSessionId
    if (session === null) return
    try {
      const drafts = await api.mockRecordings(session)
      if (this.mockSessionId === session) this.applyRecordingDrafts(drafts ?? [])
    } catch (failure) {
      if (this.mockSessionId === session) this.error = errorText(failure)
    }
  },

  // Each recorded example reaches its tab once; edits made in the tab meanwhile survive.
  applyRecordingDrafts(drafts) {
    if (!this.collection) return
    for (const incoming of drafts ?? []) {
      const draft = jsonCopy(incoming)
      const path = draft.path.replaceAll('\\', '/')
      draft.path = path
      const previous = this.mockDrafts[path]
      let tab = this.tabs.find((candidate) => tabPath(candidate) === path)
      const replay = previous !== undefined && draft.revision === previous.revision && !tab?.dirty
      if (!replay && !(draft.revision > (this.mockRecordingVersions[path] ?? 0))) continue
      if (!tab) {
        const created = newTab(path, draft.request, draft.savedExamples === null ? null : path)
        created.savedExamples = jsonCopy(draft.savedExamples)
        created.draft.examples = jsonCopy(draft.savedExamples ?? [])
        this.tabs.push(created)
        tab = this.tabs[this.tabs.length - 1]
      }
      const baseline = replay ? draft.savedExamples : (previous?.request?.examples ?? draft.savedExamples ?? [])
      tab.draft.examples = mergeRecordedExamples(tab.draft.examples, baseline ?? [], draft.request.examples ?? [])
      tab.dirty = true
      this.mockDrafts[path] = jsonCopy(draft)
      this.mockRecordingVersions[path] = draft.revision
    }
  },

  // True when the path may be saved or closed: its pending recording has been dealt with.
  async resolveRecording(path, revision) {
    const wanted = revision ?? this.mockDrafts[path]?.revision
    if (wanted === undefined) return true
    const session = this.mockSessionId
    const root = this.collection?.root
    try {
      if (session !== null) {
        const resolved = await api.resolveMockRecording(session, path, wanted)
        if (resolved === false) {
          await this.refreshRecordings()
          this.notice = 'A new response was recorded while saving or closing. Review the pending draft.'
          return false
        }
      }
      const pending = this.mockDrafts[path]
      if (this.collection?.root !== root || this.mockSessionId !== session) return false
      if (pending !== undefined && pending.revision !== wanted) return false
      if (pending !== undefined) delete this.mockDrafts[path]
      return true
    } catch (failure) {
      this.error = errorText(failure)
      return false
    }
  },

  async setRequestPassthrough(path, passthrough) {
    const entry = this.collection?.requests.find((candidate) => candidate.path === path)
    if (!entry) return
    const mock = passthrough ? 'passthrough' : 'examples'
    const request = { ...jsonCopy(entry.request), mock }
    try {
      const saved = await api.saveRequest(this.collection.root, path, request, jsonCopy(entry.request.examples))
      // The store's copy takes what was just written, so the write is not taken for an outside
      // change under a tab's unsaved edits.
      entry.request.mock = mock
      this.setCollection(saved, false)
      for (const tab of this.tabs.filter((candidate) => candidate.savedPath === path)) tab.draft.mock = mock
    } catch (failure) {
      this.error = errorText(failure)
    }
  },
}
