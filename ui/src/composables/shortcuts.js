// The window's keyboard shortcuts. Escape closes the topmost thing open (a send in flight, the
// prompt, the unsaved-changes question, the menu, a dialog other than onboarding); the others act
// on the open collection's active tab only while no dialog or question is open.
import { activePrompt, resolvePrompt } from '../lib/prompt.js'
import { answerUnsaved, shortcutAction, unsavedDecision } from '../lib/window.js'

// `views` gives the mounted top bar, request tree and response viewer (or nothing); `closeTab`
// closes a tab once its unsaved changes are settled.
export function useShortcuts({ store, dialogs, views, closeTab }) {
  function responseSearchShown() {
    if (!store.activeTab || store.mockView) return false
    const viewer = views.response()
    return typeof viewer?.hasSearchBox === 'function' ? viewer.hasSearchBox() : Boolean(store.activeTab.response)
  }

  function escape() {
    if (store.activeTab?.sending) store.cancelSend()
    else if (activePrompt.value) resolvePrompt(null)
    else if (unsavedDecision.value) answerUnsaved('cancel')
    // An open menu takes the Escape before the dialog layer.
    else if (views.topBar()?.closeMenu()) return
    else if (dialogs.activeDialog !== 'onboarding') dialogs.close()
  }

  function handleShortcut(event) {
    const action = shortcutAction(event)
    if (!action) return
    if (action === 'escape') return escape()
    if (dialogs.activeDialog || activePrompt.value || unsavedDecision.value || !store.collection) return
    if (action === 'focus-response-search' && !responseSearchShown()) return
    event.preventDefault()
    const tab = store.mockView ? null : store.activeTab
    switch (action) {
      case 'send':
        if (tab && tab.draft?.url && !tab.sending) store.sendDraft()
        break
      case 'save':
        if (tab) store.saveDraft()
        break
      case 'close-tab':
        if (tab) closeTab(tab)
        break
      case 'new-request':
        store.newRequest()
        break
      case 'focus-filter':
        views.tree()?.focusFilter?.()
        break
      case 'focus-response-search':
        views.response()?.focusSearch?.()
        break
    }
  }

  return { handleShortcut }
}
