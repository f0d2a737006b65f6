// Activities, putting collections into the store, start-up, workspaces, collections, TLS profiles.
import { toRaw } from 'vue'
import { api } from '../../lib/api.js'
import { jsonCopy } from '../../lib/ids.js'
import { readStorage, storageKeys, writeStorage } from '../../lib/storage.js'
import { runActivity } from './activity.js'
import { normalizeCollection, sameJson, tabPath } from './records.js'

// The scanned collection to open: the remembered one when it loads, else the first that loads.
function chooseCollection(collections, remembered) {
  const loads = (entry) => !entry.error
  const chosen =
    (remembered !== null && collections.find((entry) => entry.root === remembered && loads(entry))) ||
    collections.find(loads)
  return chosen ? chosen.root : null
}

// Whether the file under an unsaved draft changed between two states of the same collection (a
// pull, an outside edit the banner reported earlier): the draft would silently overwrite it.
function fileChanged(previous, next, path) {
  if (path === null || !previous || previous.root !== next.root) return false
  const before = previous.requests.find((entry) => entry.path === path)
  if (!before) return false
  const after = next.requests.find((entry) => entry.path === path)
  return !after || !sameJson(lasting(before.request), lasting(after.request))
}

// A request as its file holds it: "examples" is the default mock rule and is not written.
function lasting(request) {
  if (request.mock !== 'examples') return request
  const { mock, ...rest } = request
  return rest
}

async function openChosen(store, collections, remembered) {
  const root = chooseCollection(collections, remembered)
  if (root === null) store.clearCollection()
  else store.setCollection(await api.openCollection(root), true)
}

// Runs one settings command, then switches to the workspace the settings name as active.
async function settingsThenSelect(store, label, call) {
  await runActivity(store, label, async () => {
    store.settings = await call()
    await store.selectWorkspace(store.settings.activeWorkspaceRoot)
  })
}

// Unsaved drafts block a reload, so a change on disk only raises the banner. The watcher reports
// the page's own writes too, however long after the collection was set: the disk is read to tell
// them apart, so that neither an own save alarms the user nor a real outside change goes unsaid.
async function noticeExternalChange(store) {
  const shown = store.collection
  try {
    const disk = normalizeCollection(await api.reloadCollection(shown.root))
    if (store.collection === shown && !sameJson(disk, toRaw(shown))) store.externalChange = true
  } catch {
    if (store.collection === shown) store.externalChange = true
  }
}

export const collectionActions = {
  beginActivity(label, keepNotice = false) {
    this.loading = true
    this.activity = label
    this.error = null
    if (!keepNotice) this.notice = null
  },

  endActivity() {
    this.loading = false
    this.activity = null
  },

  // Every collection the native side returns passes through here (saving a tab excepted).
  setCollection(dto, fresh, preferredPath = null) {
    const previous = this.collection
    if (!this.collection || this.collection.root !== dto.root) {
      this.runtime = {}
      this.resetMock()
    }
    const collection = normalizeCollection(dto)
    this.collection = collection
    if (!collection.environments.some((env) => env.name === this.environment)) {
      this.environment = collection.environments[0]?.name ?? null
    }
    const requestAt = (path) => collection.requests.find((entry) => entry.path === path)
    let changedUnderDraft = false
    if (fresh) {
      this.tabs = []
      this.activeTabId = null
      const open = (preferredPath !== null && requestAt(preferredPath)) || collection.requests[0]
      if (open) this.select(open.path)
    } else {
      changedUnderDraft = this.tabs.some((tab) => tab.dirty && fileChanged(previous, collection, tab.savedPath))
      this.tabs = this.tabs.filter((tab) => tab.dirty || requestAt(tabPath(tab)))
      for (const tab of this.tabs) {
        const entry = tab.savedPath !== null ? requestAt(tab.savedPath) : null
        if (!entry) continue
        if (!tab.dirty) {
          tab.draft = jsonCopy(entry.request)
          tab.savedExamples = jsonCopy(entry.request.examples)
        } else if (sameJson(tab.draft.examples, tab.savedExamples)) {
          tab.draft.examples = jsonCopy(entry.request.examples)
          tab.savedExamples = jsonCopy(entry.request.examples)
        }
      }
      if (!this.tabs.some((tab) => tab.id === this.activeTabId)) this.activeTabId = this.tabs[0]?.id ?? null
    }
    this.externalChange = changedUnderDraft
    this.syncedAt = Date.now()
    writeStorage(storageKeys.lastRoot, collection.root)
    const workspaceRoot = this.settings?.activeWorkspaceRoot
    if (workspaceRoot) writeStorage(storageKeys.lastCollection(workspaceRoot), collection.root)
  },

  clearCollection() {
    this.collection = null
    this.tabs = []
    this.activeTabId = null
    this.environment = null
    this.externalChange = false
    this.resetMock()
  },

  async bootstrap() {
    await runActivity(this, 'Opening your workspace\u2026', async () => {
      this.settings = await api.getSettings()
      const workspaceRoot = this.settings.activeWorkspaceRoot
      this.collections = await api.scanWorkspace(workspaceRoot)
      const remembered =
        readStorage(storageKeys.lastCollection(workspaceRoot)) ?? readStorage(storageKeys.lastRoot)
      await openChosen(this, this.collections, remembered)
      await this.refreshSyncStatus()
    })
  },

  async refreshCollections() {
    const workspaceRoot = this.settings?.activeWorkspaceRoot
    if (!workspaceRoot) return
    const list = await api.scanWorkspace(workspaceRoot)
    // A collection opened from outside the workspace stays in the picker.
    if (this.collection && !list.some((entry) => entry.root === this.collection.root)) {
      list.unshift({ root: this.collection.root, name: this.collection.meta.name, error: null })
    }
    this.collections = list
  },

  async selectWorkspace(root) {
    await runActivity(this, 'Switching workspace\u2026', async () => {
      this.settings = await api.selectWorkspace(root)
      this.sync.lastAutoAt = 0
      this.sync.error = null
      await this.refreshSyncStatus()
      this.collections = await api.scanWorkspace(root)
      await openChosen(this, this.collections, readStorage(storageKeys.lastCollection(root)))
    })
  },

  addWorkspace(name, root) {
    return settingsThenSelect(this, 'Adding workspace\u2026', () => api.addWorkspace(name, root))
  },

  async renameWorkspace(root, name) {
    await runActivity(this, 'Renaming workspace\u2026', async () => {
      this.settings = await api.renameWorkspace(root, name)
      this.notice = `Workspace renamed to \u201c${name.trim()}\u201d.`
    })
  },

  removeWorkspace(root) {
    return settingsThenSelect(this, 'Removing workspace\u2026', () => api.removeWorkspace(root))
  },

  setCollectionsRoot(folder) {
    return settingsThenSelect(this, 'Updating collection folder\u2026', () => api.setCollectionsRoot(folder))
  },

  useDefaultCollectionsRoot() {
    return settingsThenSelect(this, 'Preparing collections folder\u2026', () => api.useDefaultCollectionsRoot())
  },

  // The TLS dialog awaits these and stays open on a failure, so the failure is passed on.
  async saveTlsProfile(profile) {
    await runActivity(
      this,
      'Saving TLS profile\u2026',
      async () => {
        this.settings = await api.saveTlsProfile(profile)
      },
      { rethrow: true },
    )
  },

  async deleteTlsProfile(domain) {
    await runActivity(
      this,
      'Deleting TLS profile\u2026',
      async () => {
        this.settings = await api.deleteTlsProfile(domain)
      },
      { rethrow: true },
    )
  },

  async open(root) {
    await runActivity(this, 'Opening collection\u2026', async () => {
      this.setCollection(await api.openCollection(root), true)
      await this.refreshCollections()
    })
  },

  async switchCollection(root) {
    if (root !== this.collection?.root) await this.open(root)
  },

  async reload(force = false) {
    if (!this.collection) return
    if (force) {
      for (const path of Object.keys(this.mockDrafts)) {
        if (!(await this.resolveRecording(path))) return
      }
    }
    if (!force && this.hasDirtyTabs) {
      await noticeExternalChange(this)
      return
    }
    const preferredPath = this.activeTab?.path ?? null
    await runActivity(
      this,
      'Reloading collection\u2026',
      async () => {
        this.setCollection(await api.reloadCollection(this.collection.root), force, preferredPath)
      },
      { keepNotice: true },
    )
  },

  async create(name) {
    const workspaceRoot = this.settings?.activeWorkspaceRoot
    if (!workspaceRoot) return
    await runActivity(this, 'Creating collection\u2026', async () => {
      const created = await api.createCollection(workspaceRoot, name)
      await this.refreshCollections()
      this.setCollection(created, true)
    })
  },

  async deleteCollection() {
    if (!this.collection) return false
    const { root, meta } = this.collection
    return runActivity(this, 'Deleting collection\u2026', async () => {
      await api.deleteCollection(root)
      this.clearCollection()
      await this.refreshCollections()
      const next = this.collections.find((entry) => !entry.error)
      if (next) this.setCollection(await api.openCollection(next.root), true)
      this.notice = `Collection \u201c${meta.name}\u201d deleted.`
    })
  },
}
