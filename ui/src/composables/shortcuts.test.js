import { afterEach, describe, expect, it } from 'vitest'
import { useShortcuts } from './shortcuts.js'
import { activePrompt } from '../lib/prompt.js'
import { unsavedDecision } from '../lib/window.js'

const key = (k, mods = {}) => ({ key: k, metaKey: false, ctrlKey: false, shiftKey: false, altKey: false, prevented: false, ...mods, preventDefault() { this.prevented = true } })

// A window with an open collection and one tab; `calls` records what each key press did.
function windowWith({ tab = { draft: { url: 'http://127.0.0.1/a' }, sending: false }, activeDialog = null, menuOpen = false, collection = {}, mockView = false } = {}) {
  const calls = []
  const store = {
    activeTab: tab,
    collection,
    mockView,
    cancelSend: () => calls.push('cancelSend'),
    sendDraft: () => calls.push('sendDraft'),
    saveDraft: () => calls.push('saveDraft'),
    newRequest: () => calls.push('newRequest'),
  }
  const dialogs = { activeDialog, close: () => calls.push('closeDialog') }
  const views = {
    topBar: () => ({ closeMenu: () => (menuOpen ? (calls.push('closeMenu'), true) : false) }),
    tree: () => ({ focusFilter: () => calls.push('focusFilter') }),
    response: () => ({ hasSearchBox: () => true, focusSearch: () => calls.push('focusSearch') }),
  }
  const { handleShortcut } = useShortcuts({ store, dialogs, views, closeTab: () => calls.push('closeTab') })
  return { calls, handleShortcut }
}

afterEach(() => {
  activePrompt.value = null
  unsavedDecision.value = null
})

describe('window shortcuts', () => {
  const cases = [
    { name: 'Escape cancels a send in flight first', setup: { tab: { draft: {}, sending: true }, activeDialog: 'settings', menuOpen: true }, event: key('Escape'), calls: ['cancelSend'] },
    { name: 'Escape closes the open menu before the dialog', setup: { menuOpen: true, activeDialog: 'settings' }, event: key('Escape'), calls: ['closeMenu'] },
    { name: 'Escape closes a dialog', setup: { activeDialog: 'settings' }, event: key('Escape'), calls: ['closeDialog'] },
    { name: 'Escape leaves the onboarding dialog open', setup: { activeDialog: 'onboarding' }, event: key('Escape'), calls: [] },
    { name: 'Mod+Enter sends the active tab', setup: {}, event: key('Enter', { ctrlKey: true }), calls: ['sendDraft'] },
    { name: 'Mod+Enter without a URL sends nothing', setup: { tab: { draft: { url: '' } } }, event: key('Enter', { ctrlKey: true }), calls: [] },
    { name: 'Mod+S saves the active tab', setup: {}, event: key('s', { metaKey: true }), calls: ['saveDraft'] },
    { name: 'Mod+S in the mock panel saves nothing', setup: { mockView: true }, event: key('s', { ctrlKey: true }), calls: [] },
    { name: 'Mod+W closes the active tab', setup: {}, event: key('w', { ctrlKey: true }), calls: ['closeTab'] },
    { name: 'Mod+N opens a new request', setup: {}, event: key('n', { ctrlKey: true }), calls: ['newRequest'] },
    { name: 'Mod+K focuses the tree filter', setup: {}, event: key('k', { ctrlKey: true }), calls: ['focusFilter'] },
    { name: 'Mod+F focuses the response search', setup: {}, event: key('f', { ctrlKey: true }), calls: ['focusSearch'] },
    { name: 'no shortcut acts while a dialog is open', setup: { activeDialog: 'cookies' }, event: key('n', { ctrlKey: true }), calls: [] },
    { name: 'no shortcut acts without a collection', setup: { collection: null }, event: key('n', { ctrlKey: true }), calls: [] },
  ]
  it.each(cases)('$name', ({ setup, event, calls }) => {
    const window = windowWith(setup)
    window.handleShortcut(event)
    expect(window.calls).toEqual(calls)
  })

  it('Escape answers an open prompt before it closes a dialog', () => {
    let answer
    activePrompt.value = { spec: {}, resolve: (value) => (answer = value) }
    const window = windowWith({ activeDialog: 'settings' })
    window.handleShortcut(key('Escape'))
    expect(answer).toBe(null)
    expect(activePrompt.value).toBe(null)
    expect(window.calls).toEqual([])
  })

  it('a shortcut that acts keeps the key from the page', () => {
    const window = windowWith()
    const event = key('s', { ctrlKey: true })
    window.handleShortcut(event)
    expect(event.prevented).toBe(true)
  })
})
