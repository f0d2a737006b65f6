// Every key the page keeps in the web view's local storage. The native side never reads them.
export const storageKeys = Object.freeze({
  theme: 'korvane.theme',
  globals: 'korvane.globals',
  lastRoot: 'korvane.lastRoot',
  lastCollection: (workspaceRoot) => `korvane.lastCollection:${workspaceRoot}`,
  collapsed: (collectionRoot) => `korvane.collapsed:${collectionRoot}`,
  snippetFormat: 'korvane.snippetFormat',
  panelSidebar: 'korvane.panel.sidebar',
  panelResponse: 'korvane.panel.response',
})

// Storage can be missing or refuse access; view state is never worth an error.
export function readStorage(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null
  } catch {
    return null
  }
}

export function writeStorage(key, value) {
  try {
    globalThis.localStorage?.setItem(key, value)
    return true
  } catch {
    return false
  }
}

export function removeStorage(key) {
  try {
    globalThis.localStorage?.removeItem(key)
  } catch {
    // nothing to undo
  }
}

function readJson(key) {
  const text = readStorage(key)
  if (text === null) return undefined
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

// The folders collapsed in the request tree of one collection.
export function readCollapsed(collectionRoot) {
  const value = readJson(storageKeys.collapsed(collectionRoot))
  return Array.isArray(value) ? value.filter((path) => typeof path === 'string') : []
}

export function writeCollapsed(collectionRoot, paths) {
  writeStorage(storageKeys.collapsed(collectionRoot), JSON.stringify([...paths]))
}

const snippetFormats = ['curl', 'fetch', 'python']

export function readSnippetFormat() {
  const value = readStorage(storageKeys.snippetFormat)
  return snippetFormats.includes(value) ? value : 'curl'
}

export function writeSnippetFormat(format) {
  writeStorage(storageKeys.snippetFormat, format)
}

export const defaultPanelSize = 260

// A stored panel size in pixels: 260 unless the text is a finite number above 0.
export function readPanelSize(key) {
  const text = readStorage(key)
  const value = text === null || text.trim() === '' ? NaN : Number(text)
  return Number.isFinite(value) && value > 0 ? value : defaultPanelSize
}

export function writePanelSize(key, pixels) {
  writeStorage(key, String(Math.round(pixels)))
}

// The user's global variables: an object, or empty when missing or not JSON.
export function loadGlobals() {
  const value = readJson(storageKeys.globals)
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {}
}
