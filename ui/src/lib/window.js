// The application window's pure rules: shortcuts, file names, panel bounds, the sync badge and
// the unsaved-changes question.
import { shallowRef } from 'vue'

export const importFormatsText = 'Korvane, Postman v2.x, Insomnia v4/v5, OpenAPI 3, Swagger 2.0, Bruno or cURL'

const shortcutKeys = { enter: 'send', s: 'save', w: 'close-tab', n: 'new-request', k: 'focus-filter', f: 'focus-response-search' }

// Mod is Command or Control on every platform; Shift or Alt with it makes another shortcut.
export function shortcutAction(event) {
  if (event.key === 'Escape') return 'escape'
  if (!(event.metaKey || event.ctrlKey) || event.shiftKey || event.altKey) return null
  return shortcutKeys[String(event.key ?? '').toLowerCase()] ?? null
}

export function isApplePlatform(platform = globalThis.navigator?.platform ?? '') {
  return /Mac|iPhone|iPad/.test(platform)
}

export function shortcutLabel(key, platform) {
  const enter = String(key).toLowerCase() === 'enter'
  if (isApplePlatform(platform)) return `⌘${enter ? '↵' : key}`
  return `Ctrl+${enter ? 'Enter' : key}`
}

export function fileSlug(name, fallback) {
  let slug = String(name ?? '').trim().toLowerCase().replace(/[^a-z0-9]+/g, '-')
  if (slug.startsWith('-')) slug = slug.slice(1)
  if (slug.endsWith('-')) slug = slug.slice(0, -1)
  return slug || fallback
}

export const panelMinimum = { sidebar: 190, response: 130 }

// Bounds from the work area's width and the main pane's height (null while not on screen).
export function panelBounds(name, extent) {
  if (name === 'sidebar') return { min: 190, max: (extent ?? 1280) - 500 }
  return { min: 130, max: (extent ?? 720) - 224 }
}

export function clampSize(value, { min, max }) {
  const upper = max < min ? min : max
  return Math.round(Math.min(Math.max(value, min), upper))
}

export function syncBadge(status) {
  if (!status) return ''
  if (status.error) return '!'
  if (status.conflicts > 0) return `${status.conflicts} ⚠`
  const parts = []
  if (status.incoming > 0) parts.push(`↓${status.incoming}`)
  if (status.pendingLocal > 0) parts.push(`↑${status.pendingLocal}`)
  return parts.length ? parts.join(' ') : '✓'
}

export function syncTitle(status, format = (time) => new Date(time).toLocaleString()) {
  if (status?.error) return status.error
  if (status?.lastCheck) return `Last check ${format(status.lastCheck)}`
  return 'Review and sync with the remote'
}

// The one unsaved-changes question of the window.
export const unsavedDecision = shallowRef(null)

export function askUnsaved(label, count) {
  return new Promise((resolve) => {
    unsavedDecision.value = { label, count, resolve }
  })
}

export function answerUnsaved(answer) {
  const open = unsavedDecision.value
  if (!open) return
  unsavedDecision.value = null
  open.resolve(answer)
}

export function unsavedText(decision) {
  return decision.count === 1
    ? `${decision.label} has unsaved changes.`
    : `${decision.count} request tabs have unsaved changes.`
}

// True when the action may go on: nothing unsaved, Discard, or Save with every save succeeding.
export async function confirmUnsaved(store, tab = null) {
  const concerned = tab ? (tab.dirty ? [tab] : []) : store.tabs.filter((t) => t.dirty)
  if (concerned.length === 0) return true
  const label = tab ? `“${tab.draft?.name ?? ''}”` : 'open requests'
  const answer = await askUnsaved(label, concerned.length)
  if (answer === 'cancel') return false
  if (answer === 'discard') return true
  return Boolean(tab ? await store.saveTab(tab) : await store.saveAllDrafts())
}

// True when `path` is the folder `root` or lies below it: the prefix must end at a separator, so
// "/x/shop" does not hold "/x/shop2/a.yaml".
export function insideFolder(path, root) {
  const folder = root.endsWith('/') ? root : `${root}/`
  return path === root || path === folder.slice(0, -1) || path.startsWith(folder)
}

// "collection:changed": a burst of changes below the open collection gives one reload, `quietMs`
// after the last of them; changes elsewhere are ignored.
export function createChangeWatcher({ root, reload, quietMs = 180 }) {
  let timer = null
  return {
    handle(payload) {
      const open = root()
      if (!open || typeof payload?.path !== 'string' || !insideFolder(payload.path, open)) return
      clearTimeout(timer)
      timer = setTimeout(() => {
        timer = null
        reload()
      }, quietMs)
    },
    cancel() {
      clearTimeout(timer)
      timer = null
    },
  }
}

// The window's close requests: a clean window closes at once; with unsaved drafts the request is
// kept and the question asked once; when the answer lets the window go, it is closed again and
// that second request passes.
export function createCloseGuard({ hasDirty, decisionOpen, confirm, close }) {
  let closing = false
  return {
    get closing() {
      return closing
    },
    async handle(request) {
      if (closing || !hasDirty()) return
      request.preventDefault()
      if (decisionOpen()) return
      if (await confirm()) {
        closing = true
        await close()
      }
    },
  }
}
