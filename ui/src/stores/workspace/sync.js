// Remote sync of the active workspace: status, review, apply, the automatic check, settings.
import { api, errorCodeOf, errorText } from '../../lib/api.js'
import { syncSummary } from '../../lib/requests.js'
import { runActivity } from './activity.js'
import { autoSyncGapMs } from './records.js'

const zeroStatus = () => ({ pendingLocal: 0, incoming: 0, conflicts: 0 })

const hasChanges = (preview) =>
  Boolean(preview?.incoming?.length || preview?.outgoing?.length || preview?.conflicts?.length)

export const syncActions = {
  async refreshSyncStatus() {
    const root = this.settings?.activeWorkspaceRoot
    if (!root || !this.syncConfig) {
      this.sync.status = null
      return
    }
    try {
      this.sync.status = await api.syncStatus(root)
    } catch (failure) {
      // The badge tells; the error banner is left alone.
      this.sync.status = { ...zeroStatus(), error: errorText(failure) }
    }
  },

  async syncPreview() {
    const root = this.settings?.activeWorkspaceRoot
    if (!root || !this.syncConfig || this.sync.busy) return null
    this.sync.busy = true
    this.beginActivity('Checking the remote\u2026')
    try {
      const preview = await api.syncPreview(root)
      this.sync.error = null
      await this.refreshSyncStatus()
      if (!hasChanges(preview)) {
        this.notice = 'Up to date with the remote.'
        return null
      }
      return preview
    } catch (failure) {
      this.error = errorText(failure)
      return null
    } finally {
      this.sync.busy = false
      this.endActivity()
    }
  },

  async applySync(preview, request) {
    const root = this.settings?.activeWorkspaceRoot
    if (!root) return 'failed'
    this.sync.busy = true
    this.beginActivity(request.push ? 'Syncing with the remote\u2026' : 'Pulling from the remote\u2026')
    try {
      const report = await api.syncApply(root, preview, request)
      try {
        await this.reloadAfterSync()
        await this.refreshSyncStatus()
      } catch (failure) {
        this.error = errorText(failure)
      }
      this.notice = syncSummary(report)
      return 'applied'
    } catch (failure) {
      if (errorCodeOf(failure) === 'sync_stale') return 'stale'
      this.error = errorText(failure)
      return 'failed'
    } finally {
      this.sync.busy = false
      this.endActivity()
    }
  },

  async reloadAfterSync() {
    try {
      await this.refreshCollections()
    } catch {
      // the list is refreshed again at the next change
    }
    if (!this.collection) return
    try {
      this.setCollection(await api.reloadCollection(this.collection.root), false)
    } catch {
      // The pull took the collection's folder away.
      this.clearCollection()
    }
  },

  async autoSyncTick(now = Date.now()) {
    const config = this.syncConfig
    const root = this.settings?.activeWorkspaceRoot
    if (!config || !root || config.auto === 'off' || this.sync.busy) return 'skipped'
    if (now - this.sync.lastAutoAt < autoSyncGapMs) return 'skipped'
    this.sync.lastAutoAt = now
    this.sync.busy = true
    try {
      const preview = await api.syncPreview(root)
      this.sync.error = null
      await this.refreshSyncStatus()
      const pull =
        config.auto === 'pull' && preview.incoming?.length > 0 && !preview.conflicts?.length && !this.hasDirtyTabs
      if (!pull) return 'checked'
      // Outgoing changes are never pushed without the user.
      const report = await api.syncApply(root, preview, { push: false, exclude: [], decisions: [] })
      await this.reloadAfterSync()
      await this.refreshSyncStatus()
      this.notice = syncSummary(report)
      return 'pulled'
    } catch (failure) {
      const text = errorText(failure)
      // The banner shows at the first failure after a success, not at every tick.
      if (this.sync.error === null) this.error = text
      this.sync.error = text
      this.sync.status = { ...(this.sync.status ?? zeroStatus()), error: text }
      return 'skipped'
    } finally {
      this.sync.busy = false
    }
  },

  async syncDiff(path) {
    const root = this.settings?.activeWorkspaceRoot
    if (!root) return ''
    try {
      return await api.syncDiff(root, path)
    } catch (failure) {
      return `Cannot load diff: ${errorText(failure)}`
    }
  },

  async configureSync(root, config, secret, remoteUrl) {
    return runActivity(this, 'Saving sync settings\u2026', async () => {
      this.settings = await api.configureSync(root, config, secret, remoteUrl)
      this.sync.lastAutoAt = 0
      await this.refreshSyncStatus()
      this.notice = config ? 'Remote sync configured.' : 'Remote sync disabled.'
    })
  },

  async testSync(root, config, secret, remoteUrl) {
    try {
      await api.testSync(root, config, secret, remoteUrl)
      return null
    } catch (failure) {
      return errorText(failure)
    }
  },

  async workspaceFromRemote(name, config, secret, remoteUrl) {
    return runActivity(this, 'Creating workspace from the remote\u2026', async () => {
      this.settings = await api.workspaceFromRemote(name, config, secret, remoteUrl)
      await this.selectWorkspace(this.settings.activeWorkspaceRoot)
      this.notice = `Workspace \u201c${name}\u201d created. Use Sync remote to review and pull its collections.`
    })
  },
}
