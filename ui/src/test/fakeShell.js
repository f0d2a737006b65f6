// Test doubles for what the page gets from its surroundings: the shell's bridge (commands
// answered by handlers keyed by command name), local storage and the document element.

export function installShell(handlers = {}) {
  const calls = []
  const listeners = new Map()
  const shell = {
    calls,
    handlers,
    invoke(cmd, args) {
      calls.push({ cmd, keys: Object.keys(args), args: JSON.parse(JSON.stringify(args)) })
      const handler = handlers[cmd]
      if (handler === undefined) return Promise.reject(`Command ${cmd} not found`)
      try {
        return Promise.resolve(typeof handler === 'function' ? handler(args, calls.length) : handler)
      } catch (failure) {
        return Promise.reject(failure)
      }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set())
      listeners.get(event).add(handler)
      return () => listeners.get(event).delete(handler)
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler(payload)
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0
    },
    commands() {
      return calls.map((call) => call.cmd)
    },
    callsOf(cmd) {
      return calls.filter((call) => call.cmd === cmd).map((call) => call.args)
    },
  }
  globalThis.__KORVANE__ = shell
  return shell
}

// A handler whose answer the test releases later, to interleave a call with other work.
export function deferred() {
  let resolve
  let reject
  const promise = new Promise((ok, fail) => {
    resolve = ok
    reject = fail
  })
  return { promise, resolve, reject, handler: () => promise }
}

export function installStorage(initial = {}) {
  const data = new Map(Object.entries(initial))
  globalThis.localStorage = {
    getItem: (key) => (data.has(key) ? data.get(key) : null),
    setItem: (key, value) => data.set(key, String(value)),
    removeItem: (key) => data.delete(key),
    clear: () => data.clear(),
  }
  return data
}

export function installDocument() {
  const attributes = new Map()
  globalThis.document = {
    documentElement: {
      setAttribute: (name, value) => attributes.set(name, String(value)),
      removeAttribute: (name) => attributes.delete(name),
      getAttribute: (name) => (attributes.has(name) ? attributes.get(name) : null),
    },
  }
  return attributes
}

export function uninstall() {
  delete globalThis.__KORVANE__
  delete globalThis.localStorage
  delete globalThis.document
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0))
