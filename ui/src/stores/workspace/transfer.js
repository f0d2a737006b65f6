// Imports and exports: pasted requests, new collections, environments, bundles and documents.
import { api } from '../../lib/api.js'
import { runActivity } from './activity.js'
import { join } from './records.js'

export const transferActions = {
  async importRequest(source) {
    if (!this.collection) return false
    return runActivity(this, 'Importing request\u2026', async () => {
      const entries = await api.importRequest(source)
      for (const entry of entries) this.openDraft(entry.request, entry.path)
      this.notice =
        entries.length === 1
          ? `\u201c${entries[0].request.name}\u201d opened as a new tab. Save it to add it to the collection.`
          : `${entries.length} requests opened as tabs. Save them to add them to the collection.`
    })
  },

  async importFile(sourcePath) {
    const workspaceRoot = this.settings?.activeWorkspaceRoot
    if (!workspaceRoot) return
    await runActivity(this, 'Importing collection\u2026', async () => {
      const imported = await api.importFile(sourcePath, workspaceRoot)
      await this.refreshCollections()
      this.setCollection(imported, true)
    })
  },

  async importSource(source) {
    const workspaceRoot = this.settings?.activeWorkspaceRoot
    if (!workspaceRoot) return
    await runActivity(this, 'Importing request\u2026', async () => {
      const imported = await api.importSource(source, workspaceRoot)
      await this.refreshCollections()
      this.setCollection(imported, true)
    })
  },

  async importUrl(url) {
    const workspaceRoot = this.settings?.activeWorkspaceRoot
    if (!workspaceRoot) return
    await runActivity(this, 'Downloading and importing\u2026', async () => {
      this.setCollection(await api.importUrl(url.trim(), workspaceRoot), true)
      await this.refreshCollections()
    })
  },

  async syncOpenApi() {
    if (!this.collection) return
    await runActivity(this, 'Syncing from OpenAPI\u2026', async () => {
      const result = await api.syncOpenApi(this.collection.root)
      this.setCollection(result.collection, false)
      const added = result.added ?? []
      this.notice = added.length
        ? `Added ${added.length} ${added.length === 1 ? 'request' : 'requests'} from OpenAPI: ${added.join(', ')}`
        : 'Already up to date with the OpenAPI document.'
    })
  },

  async importEnvironment(sourcePath) {
    if (!this.collection) return
    await runActivity(this, 'Importing environment\u2026', async () => {
      const collection = await api.importEnvironment(this.collection.root, sourcePath)
      this.setCollection(collection, false)
      this.notice = `Environment imported into \u201c${collection.meta.name}\u201d.`
    })
  },

  async importWorkspace(sourcePath) {
    await runActivity(this, 'Importing workspace\u2026', async () => {
      this.settings = await api.importWorkspace(sourcePath)
      await this.selectWorkspace(this.settings.activeWorkspaceRoot)
      this.notice = `Workspace \u201c${this.activeWorkspace?.name ?? 'imported'}\u201d imported and selected.`
    })
  },

  async exportCollection(destination) {
    if (!this.collection) return false
    return runActivity(this, 'Exporting collection\u2026', async () => {
      const path = await api.exportCollection(this.collection.root, destination)
      this.notice = `Collection exported to ${path}`
    })
  },

  async exportWorkspace(destination) {
    const workspaceRoot = this.settings?.activeWorkspaceRoot
    if (!workspaceRoot) return false
    return runActivity(this, 'Exporting workspace\u2026', async () => {
      const path = await api.exportWorkspace(workspaceRoot, destination)
      this.notice = `Workspace exported to ${path}`
    })
  },

  async exportDocs(destination, format) {
    if (!this.collection) return false
    const label = format === 'markdown' ? 'Exporting documentation\u2026' : 'Exporting OpenAPI\u2026'
    return runActivity(this, label, async () => {
      const result = await api.exportDocs(this.collection.root, destination, format)
      this.notice = join([`Exported to ${result.path}`, ...(result.warnings ?? [])])
    })
  },
}
