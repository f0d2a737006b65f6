import { describe, expect, it } from 'vitest'
import { useDialogs } from './dialogs.js'

const stale = 'The remote changed while you were reviewing; here is the updated review.'

// A store with no unsaved tabs whose sync answers come from the given lists, one per call.
function storeWith({ previews = [], outcomes = [] } = {}) {
  return {
    tabs: [],
    notice: null,
    settings: { collectionsRoot: '/home/u/Korvane' },
    async syncPreview() {
      this.notice = null
      return previews.shift() ?? null
    },
    async applySync() {
      return outcomes.shift()
    },
  }
}

describe('dialog layer', () => {
  it('each opening names the dialog and starts it afresh', () => {
    const dialogs = useDialogs(storeWith())
    dialogs.open('create')
    const first = dialogs.dialogKey
    dialogs.open('create')
    expect(dialogs.activeDialog).toBe('create')
    expect(dialogs.dialogKey).toBe(first + 1)
    dialogs.close()
    expect(dialogs.activeDialog).toBe(null)
  })

  it('the sync review opens with the preview, and stays shut when there is none', async () => {
    const preview = { remoteRev: 'r1', localRev: 'l1' }
    const dialogs = useDialogs(storeWith({ previews: [preview] }))
    expect(await dialogs.openSyncReview()).toBe(true)
    expect(dialogs.activeDialog).toBe('syncReview')
    expect(dialogs.reviewPreview).toEqual(preview)
    dialogs.close()
    expect(await dialogs.openSyncReview()).toBe(false)
    expect(dialogs.activeDialog).toBe(null)
    expect(dialogs.reviewPreview).toEqual(preview)
  })

  it.each([
    { name: 'applied closes the review', previews: [{ remoteRev: 'r1' }], outcomes: ['applied'], dialog: null, notice: null },
    { name: 'failed keeps it open', previews: [{ remoteRev: 'r1' }], outcomes: ['failed'], dialog: 'syncReview', notice: null },
    { name: 'stale shows the new review with its notice', previews: [{ remoteRev: 'r1' }, { remoteRev: 'r2' }], outcomes: ['stale'], dialog: 'syncReview', notice: stale },
    { name: 'stale with nothing left to review closes', previews: [{ remoteRev: 'r1' }], outcomes: ['stale'], dialog: null, notice: null },
  ])('applying: $name', async ({ previews, outcomes, dialog, notice }) => {
    const store = storeWith({ previews, outcomes })
    const dialogs = useDialogs(store)
    await dialogs.openSyncReview()
    await dialogs.applyReviewedSync({})
    expect(dialogs.activeDialog).toBe(dialog)
    expect(store.notice).toBe(notice)
  })

  it('the sync configuration opens for a workspace or for a new one from a remote', async () => {
    const dialogs = useDialogs(storeWith())
    dialogs.configureSync('/w/team', 'Team')
    expect(dialogs.syncConfigTarget).toEqual({ mode: 'configure', root: '/w/team', name: 'Team' })
    expect(dialogs.activeDialog).toBe('syncConfig')
    dialogs.close()
    await dialogs.newFromRemote()
    expect(dialogs.syncConfigTarget).toEqual({ mode: 'create', root: '/home/u/Korvane', name: 'Team workspace' })
    expect(dialogs.activeDialog).toBe('syncConfig')
  })
})
