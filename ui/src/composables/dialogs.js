// The window's own dialog layer: which dialog is open, the sync review it shows and the target of
// the sync configuration dialog, with the flows that open them.
import { reactive } from 'vue'
import { flushEdits } from '../lib/pendingEdits.js'
import { confirmUnsaved } from '../lib/window.js'

const staleReview = 'The remote changed while you were reviewing; here is the updated review.'

export function useDialogs(store) {
  const dialogs = reactive({
    activeDialog: null,
    // Bumped at every opening, so a dialog opened again starts afresh.
    dialogKey: 0,
    reviewPreview: null,
    syncConfigTarget: null,

    open(name) {
      // A dialog may read the active draft (the snippet of a request): held edits first.
      flushEdits()
      dialogs.dialogKey += 1
      dialogs.activeDialog = name
    },
    close() {
      dialogs.activeDialog = null
    },

    async openSyncReview() {
      if (!(await confirmUnsaved(store))) return false
      const preview = await store.syncPreview()
      if (!preview) return false
      dialogs.reviewPreview = preview
      dialogs.activeDialog = 'syncReview'
      return true
    },
    async applyReviewedSync(request) {
      if (!dialogs.reviewPreview) return
      const outcome = await store.applySync(dialogs.reviewPreview, request)
      if (outcome === 'applied') {
        dialogs.close()
      } else if (outcome === 'stale') {
        store.notice = staleReview
        // The new check clears notices when it starts.
        if (await dialogs.openSyncReview()) store.notice = staleReview
        else dialogs.close()
      }
    },
    configureSync(root, name) {
      dialogs.syncConfigTarget = { mode: 'configure', root, name }
      dialogs.activeDialog = 'syncConfig'
    },
    async newFromRemote() {
      if (!(await confirmUnsaved(store))) return
      dialogs.syncConfigTarget = { mode: 'create', root: store.settings?.collectionsRoot ?? '', name: 'Team workspace' }
      dialogs.activeDialog = 'syncConfig'
    },
  })
  return dialogs
}
