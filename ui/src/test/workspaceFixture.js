// Records as the native side sends them, and a fresh workspace store over a fake shell.
import { createPinia, setActivePinia } from 'pinia'
import { useWorkspaceStore } from '../stores/workspace.js'
import { installShell, installStorage } from './fakeShell.js'

export const workspaceRoot = '/home/u/korvane-collections'
export const root = `${workspaceRoot}/shop`

export function request(name, extra = {}) {
  return { name, method: 'GET', url: `https://api.test/${name}`, headers: {}, auth: null, params: {}, body: null, examples: [], ...extra }
}

export function example(name, status = 200, body = null) {
  return { name, status, headers: {}, body, when: null }
}

export function collection(requests = { 'users.yaml': request('users') }, extra = {}) {
  return {
    root,
    meta: { name: 'Shop', variables: {}, auth: null },
    requests: Object.entries(requests).map(([path, req]) => ({ path, request: req })),
    environments: [],
    ...extra,
  }
}

export function settings(extra = {}) {
  return {
    collectionsRoot: workspaceRoot,
    activeWorkspaceRoot: workspaceRoot,
    workspaces: [{ name: 'Personal', root: workspaceRoot }],
    tlsProfiles: [],
    onboardingComplete: true,
    ...extra,
  }
}

export const failure = (message, code = 'io_error', detail = null) => ({ code, message, detail })

export const throwing = (value) => () => {
  throw value
}

export function setup(handlers = {}, storage = {}) {
  const data = installStorage(storage)
  const shell = installShell(handlers)
  setActivePinia(createPinia())
  const store = useWorkspaceStore()
  return { store, shell, storage: data }
}

// A store with the settings loaded and the collection open (fresh), and the call log emptied.
export function opened(dto = collection(), handlers = {}, storage = {}) {
  const context = setup(handlers, storage)
  context.store.settings = settings()
  context.store.setCollection(dto, true)
  context.shell.calls.length = 0
  return context
}
