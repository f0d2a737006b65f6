// The page's model of everything the user works on. Components read it freely and change it
// through its actions (and the few direct writes the App, the editors and the mock panel make).
import { defineStore } from 'pinia'
import { makeLookup } from '../lib/variables.js'
import { loadGlobals } from '../lib/storage.js'
import { collectionActions } from './workspace/collections.js'
import { mockActions } from './workspace/mock.js'
import { sendingActions } from './workspace/sending.js'
import { syncActions } from './workspace/sync.js'
import { tabActions } from './workspace/tabs.js'
import { transferActions } from './workspace/transfer.js'

export {
  autoSyncGapMs,
  autoSyncIntervalMs,
  newTab,
  normalizeCollection,
  normalizeRequest,
  recordingExplanation,
  tabPath,
} from './workspace/records.js'
export { loadGlobals }

export const useWorkspaceStore = defineStore('workspace', {
  state: () => ({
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
    globals: loadGlobals(),
    mockRunning: false,
    mockBusy: false,
    mockGeneration: 0,
    mockSessionId: null,
    mockEnvironment: null,
    mockUrl: null,
    mockEvents: [],
    mockPort: 4010,
    mockMode: 'mock',
    mockRecord: false,
    mockUpstream: null,
    mockView: false,
    mockSelected: null,
    mockDrafts: {},
    mockRecordingVersions: {},
    mockReloadError: null,
    sync: { status: null, busy: false, lastAutoAt: 0, error: null },
  }),

  getters: {
    activeWorkspace: (state) =>
      state.settings?.workspaces?.find((workspace) => workspace.root === state.settings.activeWorkspaceRoot) ?? null,
    activeTab: (state) => state.tabs.find((tab) => tab.id === state.activeTabId) ?? null,
    hasDirtyTabs: (state) => state.tabs.some((tab) => tab.dirty),
    // A pending recording shows as routes at once, also for a path that exists only as a draft.
    mockRequests(state) {
      const entries = (state.collection?.requests ?? []).map((entry) => ({ path: entry.path, request: entry.request }))
      for (const draft of Object.values(state.mockDrafts)) {
        const at = entries.findIndex((entry) => entry.path === draft.path)
        if (at >= 0) entries[at] = { path: draft.path, request: { ...entries[at].request, examples: draft.request.examples } }
        else entries.push({ path: draft.path, request: draft.request })
      }
      return entries
    },
    lookup(state) {
      const environment = state.collection?.environments.find((env) => env.name === state.environment)
      return makeLookup(state.globals, state.collection?.meta.variables ?? {}, environment?.variables, state.runtime)
    },
    syncConfig() {
      return this.activeWorkspace?.sync ?? null
    },
  },

  actions: {
    ...collectionActions,
    ...tabActions,
    ...sendingActions,
    ...mockActions,
    ...syncActions,
    ...transferActions,
  },
})
