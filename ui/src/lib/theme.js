// The user's theme choice: "system" follows the operating system, "light" or "dark" forces one.
import { readStorage, storageKeys, writeStorage } from './storage.js'

export function readTheme() {
  const value = readStorage(storageKeys.theme)
  return value === 'light' || value === 'dark' ? value : 'system'
}

export function applyTheme(choice) {
  writeStorage(storageKeys.theme, choice)
  const root = globalThis.document?.documentElement
  if (!root) return
  if (choice === 'system') root.removeAttribute('data-theme')
  else root.setAttribute('data-theme', choice)
}
