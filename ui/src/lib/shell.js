// The window operations of the desktop shell, beside the application's commands: close requests,
// closing, focus changes, the native file dialogs, a message box and the version.
import { invoke, listen } from './bridge.js'

export const inShell = () => Boolean(globalThis.__KORVANE__)

// `handler` gets a request with `preventDefault()`; when it finishes without preventing, the window
// is destroyed. Resolves with the unsubscribe operation, which also lifts the guard.
export async function onCloseRequested(handler) {
  const off = await listen('window:close-requested', async () => {
    let prevented = false
    const request = { preventDefault: () => (prevented = true) }
    try {
      await handler(request)
    } catch (failure) {
      console.error(failure)
    }
    if (!prevented) await invoke('shell_window_destroy', {})
  })
  await invoke('shell_close_guard', { enabled: true })
  return () => {
    off()
    invoke('shell_close_guard', { enabled: false }).catch(() => {})
  }
}

// Raises a close request like the window's own close button.
export function closeWindow() {
  return invoke('shell_window_close', {})
}

// `handler` gets true when the window gains the focus, false when it loses it.
export function onFocusChanged(handler) {
  return listen('window:focus', (payload) => handler(Boolean(payload?.focused)))
}

// Both answer the chosen path, or null when the user cancels.
export function openDialog({ directory = false, multiple = false, title = '', filters = [] } = {}) {
  return invoke('shell_dialog_open', { directory, multiple, title, filters })
}

export function saveDialog({ title = '', defaultPath = '', filters = [] } = {}) {
  return invoke('shell_dialog_save', { title, defaultPath, filters })
}

export function messageBox(message, { title = 'Korvane', kind = 'info' } = {}) {
  return invoke('shell_message', { message, title, kind })
}

export function appVersion() {
  return invoke('shell_app_version', {})
}
