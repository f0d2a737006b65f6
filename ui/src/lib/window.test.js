import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  answerUnsaved,
  clampSize,
  confirmUnsaved,
  createChangeWatcher,
  createCloseGuard,
  fileSlug,
  insideFolder,
  panelBounds,
  shortcutAction,
  shortcutLabel,
  syncBadge,
  syncTitle,
  unsavedDecision,
  unsavedText,
} from './window.js'

const key = (k, mods = {}) => ({ key: k, metaKey: false, ctrlKey: false, shiftKey: false, altKey: false, ...mods })

describe('shortcutAction', () => {
  const cases = [
    [key('Escape'), 'escape'],
    [key('Escape', { shiftKey: true, ctrlKey: true }), 'escape'],
    [key('Enter', { ctrlKey: true }), 'send'],
    [key('s', { ctrlKey: true }), 'save'],
    [key('S', { metaKey: true }), 'save'],
    [key('s', { ctrlKey: true, shiftKey: true }), null],
    [key('s', { ctrlKey: true, altKey: true }), null],
    [key('s'), null],
    [key('w', { metaKey: true }), 'close-tab'],
    [key('n', { ctrlKey: true }), 'new-request'],
    [key('k', { ctrlKey: true }), 'focus-filter'],
    [key('f', { ctrlKey: true }), 'focus-response-search'],
    [key('x', { ctrlKey: true }), null],
  ]
  it.each(cases)('%o gives %s', (event, action) => expect(shortcutAction(event)).toBe(action))
})

describe('shortcutLabel', () => {
  it.each([
    ['F', 'MacIntel', '⌘F'],
    ['Enter', 'iPad', '⌘↵'],
    ['F', 'Linux x86_64', 'Ctrl+F'],
    ['Enter', 'Linux x86_64', 'Ctrl+Enter'],
  ])('%s on %s', (k, platform, label) => expect(shortcutLabel(k, platform)).toBe(label))
})

describe('fileSlug', () => {
  it.each([
    ['Billing API (v2)', 'billing-api-v2'],
    ['  My API v2  ', 'my-api-v2'],
    ['***', 'collection'],
    ['Ünïcode', 'n-code'],
  ])('%s', (name, slug) => expect(fileSlug(name, 'collection')).toBe(slug))
})

describe('panel sizes', () => {
  it('bounds follow the work area and the main pane, with fallbacks off screen', () => {
    expect(panelBounds('sidebar', 1000)).toEqual({ min: 190, max: 500 })
    expect(panelBounds('sidebar', null)).toEqual({ min: 190, max: 780 })
    expect(panelBounds('response', 700)).toEqual({ min: 130, max: 476 })
    expect(panelBounds('response', null)).toEqual({ min: 130, max: 496 })
  })
  it('clamps and rounds; an upper bound under the lower one counts as the lower', () => {
    expect(clampSize(300.6, panelBounds('sidebar', 1000))).toBe(301)
    expect(clampSize(900, panelBounds('sidebar', 1000))).toBe(500)
    expect(clampSize(400, panelBounds('sidebar', 600))).toBe(190)
    expect(clampSize(10, panelBounds('response', 700))).toBe(130)
  })
})

describe('sync badge and title', () => {
  it.each([
    [null, ''],
    [{ error: 'offline', conflicts: 2 }, '!'],
    [{ conflicts: 2, incoming: 3, pendingLocal: 0 }, '2 ⚠'],
    [{ conflicts: 0, incoming: 0, pendingLocal: 0 }, '✓'],
    [{ conflicts: 0, incoming: 3, pendingLocal: 1 }, '↓3 ↑1'],
    [{ conflicts: 0, incoming: 0, pendingLocal: 1 }, '↑1'],
  ])('%o shows %s', (status, badge) => expect(syncBadge(status)).toBe(badge))
  it('titles', () => {
    expect(syncTitle({ error: 'remote refused' })).toBe('remote refused')
    expect(syncTitle({ lastCheck: 't' }, () => 'then')).toBe('Last check then')
    expect(syncTitle(null)).toBe('Review and sync with the remote')
  })
})

describe('confirmUnsaved', () => {
  const tab = (name, dirty) => ({ id: name, dirty, draft: { name } })
  const fakeStore = (tabs, saves = []) => ({
    tabs,
    saved: [],
    async saveTab(t) {
      this.saved.push(t.id)
      return saves.shift() ?? true
    },
    async saveAllDrafts() {
      for (const t of this.tabs.filter((x) => x.dirty)) if (!(await this.saveTab(t))) return false
      return true
    },
  })
  const answerWith = async (answer, pending) => {
    await Promise.resolve()
    const asked = unsavedDecision.value
    answerUnsaved(answer)
    return { asked, result: await pending }
  }

  it('asks nothing without dirty tabs', async () => {
    expect(await confirmUnsaved(fakeStore([tab('a', false)]))).toBe(true)
    expect(await confirmUnsaved(fakeStore([tab('a', true)]), tab('b', false))).toBe(true)
    expect(unsavedDecision.value).toBe(null)
  })
  it('labels one tab by its name and all tabs as open requests', async () => {
    const store = fakeStore([tab('Get user', true)])
    let got = await answerWith('cancel', confirmUnsaved(store, store.tabs[0]))
    expect(unsavedText(got.asked)).toBe('“Get user” has unsaved changes.')
    expect(got.result).toBe(false)
    got = await answerWith('discard', confirmUnsaved(store))
    expect(unsavedText(got.asked)).toBe('open requests has unsaved changes.')
    expect(got.result).toBe(true)
    expect(store.saved).toEqual([])
  })
  it('saves in tab order and stops at the first failure', async () => {
    const store = fakeStore([tab('a', true), tab('b', true), tab('c', true)], [false])
    const got = await answerWith('save', confirmUnsaved(store))
    expect(unsavedText(got.asked)).toBe('3 request tabs have unsaved changes.')
    expect(got.result).toBe(false)
    expect(store.saved).toEqual(['a'])
    expect(unsavedDecision.value).toBe(null)
  })
})

describe('collection:changed', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('ten changes within 100 ms give one reload, 180 ms after the last', () => {
    let reloads = 0
    const watcher = createChangeWatcher({ root: () => '/c', reload: () => reloads++ })
    for (let i = 0; i < 10; i += 1) {
      watcher.handle({ path: `/c/r${i}.yaml` })
      vi.advanceTimersByTime(10)
    }
    // The last change came at 90 ms; the loop ended at 100 ms.
    vi.advanceTimersByTime(169)
    expect(reloads).toBe(0)
    vi.advanceTimersByTime(1)
    expect(reloads).toBe(1)
  })
  it('ignores files outside the open collection and changes while none is open', () => {
    let reloads = 0
    let root = '/c'
    const watcher = createChangeWatcher({ root: () => root, reload: () => reloads++ })
    watcher.handle({ path: '/other/r.yaml' })
    root = null
    watcher.handle({ path: '/c/r.yaml' })
    vi.advanceTimersByTime(500)
    expect(reloads).toBe(0)
  })
  it.each([
    ['/x/shop', '/x/shop2/a.yaml', 0],
    ['/x/shop', '/x/shop/a.yaml', 1],
    ['/x/shop/', '/x/shop2/a.yaml', 0],
    ['/x/shop/', '/x/shop/a.yaml', 1],
    ['/', '/x/shop/a.yaml', 1],
  ])('with %s open, a change of %s gives %i reloads', (root, path, expected) => {
    let reloads = 0
    const watcher = createChangeWatcher({ root: () => root, reload: () => reloads++ })
    watcher.handle({ path })
    vi.advanceTimersByTime(500)
    expect(reloads).toBe(expected)
  })
})

describe('insideFolder', () => {
  it.each([
    ['/x/shop/a.yaml', '/x/shop', true],
    ['/x/shop', '/x/shop', true],
    ['/x/shop', '/x/shop/', true],
    ['/x/shop/a.yaml', '/x/shop/', true],
    ['/x/shop2/a.yaml', '/x/shop', false],
    ['/x/shop2', '/x/shop', false],
    ['/x/sho', '/x/shop', false],
    ['/x/shop/a.yaml', '/', true],
  ])('%s inside %s: %s', (path, root, expected) => expect(insideFolder(path, root)).toBe(expected))
})

describe('close requests', () => {
  const request = () => ({ prevented: false, preventDefault() { this.prevented = true } })

  it('a clean window closes at once, without a question', async () => {
    let asked = 0
    const guard = createCloseGuard({ hasDirty: () => false, decisionOpen: () => false, confirm: () => asked++, close: () => {} })
    const r = request()
    await guard.handle(r)
    expect([r.prevented, asked]).toEqual([false, 0])
  })
  it('with dirty tabs: asks once, closes again after yes, and that request passes', async () => {
    const closes = []
    let guard
    guard = createCloseGuard({
      hasDirty: () => true,
      decisionOpen: () => false,
      confirm: async () => true,
      close: async () => {
        const again = request()
        await guard.handle(again)
        closes.push(again.prevented)
      },
    })
    const first = request()
    await guard.handle(first)
    expect([first.prevented, closes, guard.closing]).toEqual([true, [false], true])
  })
  it('a no keeps the window; a request while the question is open asks nothing more', async () => {
    let asked = 0
    const no = createCloseGuard({ hasDirty: () => true, decisionOpen: () => false, confirm: async () => (asked++, false), close: () => { throw new Error('closed') } })
    const r = request()
    await no.handle(r)
    expect([r.prevented, no.closing, asked]).toEqual([true, false, 1])
    const busy = createCloseGuard({ hasDirty: () => true, decisionOpen: () => true, confirm: async () => (asked++, true), close: () => {} })
    const second = request()
    await busy.handle(second)
    expect([second.prevented, asked]).toEqual([true, 1])
  })
})
