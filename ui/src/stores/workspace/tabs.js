// Request tabs, new drafts, request files and saving.
import { toRaw } from 'vue'
import { api, errorText } from '../../lib/api.js'
import { jsonCopy } from '../../lib/ids.js'
import { flushEdits } from '../../lib/pendingEdits.js'
import { blankRequest, exampleFromResponse, fileNameOf, joinPath, newRequestFileName } from '../../lib/requests.js'
import { newTab, normalizeCollection, sameJson, tabPath } from './records.js'

// Runs one request-file command on the open collection: false without one or on failure.
async function fileCommand(store, run) {
  if (!store.collection) return false
  try {
    await run(store.collection.root)
    return true
  } catch (failure) {
    store.error = errorText(failure)
    return false
  }
}

export const tabActions = {
  select(path) {
    this.mockView = false
    const existing = this.tabs.find((tab) => tabPath(tab) === path)
    if (existing) {
      this.activeTabId = existing.id
      return
    }
    const entry = this.collection?.requests.find((request) => request.path === path)
    if (!entry) return
    const tab = newTab(path, entry.request)
    this.tabs.push(tab)
    this.activeTabId = tab.id
  },

  activateTab(id) {
    this.mockView = false
    if (this.tabs.some((tab) => tab.id === id)) this.activeTabId = id
  },

  async closeTab(id) {
    const tab = this.tabs.find((candidate) => candidate.id === id)
    if (!tab) return false
    if (!(await this.resolveRecording(tabPath(tab)))) return false
    const index = this.tabs.findIndex((candidate) => candidate.id === id)
    if (index < 0) return true
    this.tabs.splice(index, 1)
    if (this.activeTabId === id) this.activeTabId = (this.tabs[index] ?? this.tabs[index - 1])?.id ?? null
    return true
  },

  openDraft(request, path = null) {
    this.mockView = false
    if (!this.collection) return
    const taken = [...this.collection.requests.map((entry) => entry.path), ...this.tabs.map((tab) => tab.path)]
    const tabFile = path && !taken.includes(path) ? path : newRequestFileName(taken.map((p) => ({ path: p })))
    const tab = newTab(tabFile, request, null)
    tab.dirty = true
    this.tabs.push(tab)
    this.activeTabId = tab.id
  },

  newRequest() {
    this.openDraft(blankRequest())
  },

  markDirty() {
    if (this.activeTab) this.activeTab.dirty = true
  },

  setFolder(folder) {
    const tab = this.activeTab
    if (!tab) return
    tab.path = joinPath(folder, fileNameOf(tab.path))
    tab.dirty = true
  },

  renameRequest(path, name) {
    return fileCommand(this, async (root) => {
      const result = await api.renameRequest(root, path, name)
      for (const tab of this.tabs.filter((candidate) => tabPath(candidate) === path)) {
        tab.savedPath = result.path
        tab.path = result.path
        tab.draft.name = name
      }
      this.setCollection(result.collection, false)
    })
  },

  duplicateRequest(path) {
    return fileCommand(this, async (root) => {
      const result = await api.duplicateRequest(root, path)
      this.setCollection(result.collection, false)
      this.select(result.path)
    })
  },

  async moveRequest(path, folder) {
    if (!this.collection) return false
    const target = joinPath(folder, fileNameOf(path))
    if (target === path) return false
    return fileCommand(this, async (root) => {
      const result = await api.moveRequest(root, path, target)
      for (const tab of this.tabs.filter((candidate) => candidate.savedPath === path)) {
        tab.savedPath = target
        tab.path = target
      }
      this.setCollection(result, false)
    })
  },

  deleteRequest(path) {
    return fileCommand(this, async (root) => {
      const result = await api.deleteRequest(root, path)
      for (const tab of this.tabs.filter((candidate) => candidate.savedPath === path)) await this.closeTab(tab.id)
      this.setCollection(result, false)
    })
  },

  // True when the tab is saved and clean afterwards.
  async saveTab(given) {
    flushEdits()
    if (!this.collection || !given) return false
    const tab = this.tabs.find((candidate) => candidate.id === given.id)
    if (!tab) return false
    if (tab.examplesEditor?.error) {
      this.error = `Fix the Examples JSON in \u201c${tab.draft.name}\u201d before saving: ${tab.examplesEditor.error}`
      return false
    }
    if (!tab.dirty) return true
    tab.saving = true
    this.error = null
    const root = this.collection.root
    // Read through the raw objects: a large body is copied at plain speed, not proxy by proxy.
    const payload = jsonCopy(toRaw(tab.draft))
    const oldPath = tabPath(tab)
    const pendingRevision = this.mockDrafts[oldPath]?.revision
    try {
      if (tab.savedPath !== null && tab.savedPath !== tab.path) {
        await api.moveRequest(root, tab.savedPath, tab.path)
        tab.savedPath = tab.path
      }
      const saved = await api.saveRequest(root, tab.path, payload, tab.savedExamples)
      if (this.collection?.root === root) {
        // Stored directly: the other tabs are not reconciled and the report of this write is not
        // mistaken for the store's own collection update.
        const collection = normalizeCollection(saved)
        this.collection = collection
        const entry = collection.requests.find((candidate) => candidate.path === tab.path)
        if (entry) {
          if (sameJson(toRaw(tab.draft), payload)) {
            tab.draft = jsonCopy(entry.request)
            tab.dirty = false
          }
          tab.savedExamples = jsonCopy(entry.request.examples)
        }
        tab.savedPath = tab.path
        if (pendingRevision !== undefined && !(await this.resolveRecording(oldPath, pendingRevision))) {
          tab.dirty = true
          return false
        }
        await this.refreshCollections()
      }
      return !tab.dirty
    } catch (failure) {
      this.error = errorText(failure)
      return false
    } finally {
      tab.saving = false
    }
  },

  saveDraft() {
    return this.activeTab ? this.saveTab(this.activeTab) : Promise.resolve(false)
  },

  async saveAllDrafts() {
    for (const tab of [...this.tabs]) {
      if (tab.dirty && !(await this.saveTab(tab))) return false
    }
    return true
  },

  async saveResponseAsExample() {
    const tab = this.activeTab
    if (!tab || !tab.response || tab.response.status === 0) return false
    const example = exampleFromResponse(tab.draft, tab.response)
    if (!Array.isArray(tab.draft.examples)) tab.draft.examples = []
    tab.draft.examples.push(example)
    tab.dirty = true
    const saved = await this.saveTab(tab)
    if (saved) this.notice = `\u201c${example.name}\u201d saved in Examples.`
    return saved
  },
}
