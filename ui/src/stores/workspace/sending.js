// Sending the active tab, writing back captures and script changes, variables and environments.
import { markRaw, toRaw } from 'vue'
import { api, errorCodeOf, errorText } from '../../lib/api.js'
import { jsonCopy, newSendId } from '../../lib/ids.js'
import { flushEdits } from '../../lib/pendingEdits.js'
import { storageKeys, writeStorage } from '../../lib/storage.js'
import { runActivity } from './activity.js'
import { isKeychainRef, join, sameJson } from './records.js'

const distinct = (names) => [...new Set(names)]

function appendError(store, failure) {
  const text = errorText(failure)
  store.error = store.error ? join([store.error, text]) : text
}

function activeEnvironment(store) {
  return store.collection?.environments.find((env) => env.name === store.environment) ?? null
}

// Keychain-backed names keep their reference: the new value goes to the keychain, so a secret
// never lands in a file that sync may push.
function layOver(variables, values) {
  const map = jsonCopy(variables ?? {})
  const keychainWrites = []
  let changed = false
  for (const [name, value] of Object.entries(values)) {
    if (isKeychainRef(map[name])) keychainWrites.push([map[name].keychain, value])
    else {
      map[name] = value
      changed = true
    }
  }
  return { map, keychainWrites, changed }
}

async function writeKeychain(writes) {
  for (const [key, value] of writes) await api.setSecret(key, value)
}

async function saveEnvironmentVariables(store, env, variables) {
  const environment = { ...jsonCopy(env), variables }
  store.setCollection(await api.saveEnvironment(store.collection.root, env.name, environment), false)
}

async function saveCollectionVariables(store, meta, variables) {
  const next = { ...jsonCopy(meta), variables }
  store.setCollection(await api.saveCollectionMeta(store.collection.root, next), false)
}

export const sendingActions = {
  async sendDraft() {
    flushEdits()
    const tab = this.activeTab
    if (!this.collection || !tab) return
    const sendId = newSendId()
    tab.sending = true
    tab.sendId = sendId
    tab.response = null
    this.error = null
    this.notice = null
    const root = this.collection.root
    try {
      const response = await api.sendRequest(
        root,
        jsonCopy(toRaw(tab.draft)),
        this.environment,
        jsonCopy(this.globals),
        jsonCopy(this.runtime),
        sendId,
      )
      // The record is only read, never edited: held raw, a body of hundreds of megabytes gets no
      // reactive wrapper, and the tab keeps the one string that came over the bridge.
      tab.response = markRaw(response)
      // What a send produced belongs to the collection it was sent from.
      if (this.collection?.root !== root) return
      const parts = []
      if (response.status > 0 && response.captured?.length) parts.push(await this.persistCaptures(response.captured))
      if (response.script?.changes?.length) parts.push(await this.applyScriptChanges(response.script.changes))
      const told = parts.filter((part) => part)
      if (told.length) this.notice = join(told)
    } catch (failure) {
      if (errorCodeOf(failure) === 'cancelled') {
        tab.response = null
        this.notice = 'Request cancelled'
      } else {
        tab.response = {
          status: 0,
          headers: [],
          body: '',
          bodySize: 0,
          durationMs: 0,
          error: errorText(failure),
          errorCode: errorCodeOf(failure),
          captured: [],
        }
      }
    } finally {
      tab.sending = false
      tab.sendId = null
    }
  },

  async cancelSend() {
    const tab = this.activeTab
    if (!tab?.sending || !tab.sendId) return
    try {
      await api.cancelRequest(tab.sendId)
    } catch (failure) {
      this.error = errorText(failure)
    }
  },

  async persistCaptures(captured) {
    if (!this.collection) return null
    const parts = []
    const withValue = captured.filter((capture) => capture.value !== null && capture.value !== undefined)
    const without = captured.filter((capture) => capture.value === null || capture.value === undefined)
    if (withValue.length) {
      const values = {}
      for (const capture of withValue) values[capture.name] = capture.value
      const names = Object.keys(values).join(', ')
      const env = activeEnvironment(this)
      const meta = this.collection.meta
      const { map, keychainWrites, changed } = layOver(env ? env.variables : meta.variables, values)
      try {
        await writeKeychain(keychainWrites)
        if (changed) {
          if (env) await saveEnvironmentVariables(this, env, map)
          else await saveCollectionVariables(this, meta, map)
        }
        parts.push(`Captured ${names} \u2192 ${env ? env.name : 'collection variables'}`)
      } catch (failure) {
        this.error = errorText(failure)
      }
    }
    if (without.length) parts.push(`No value for ${without.map((capture) => capture.name).join(', ')}`)
    if (!parts.length) return null
    this.notice = join(parts)
    return this.notice
  },

  async applyScriptChanges(changes) {
    if (!this.collection || !changes?.length) return null
    const env = activeEnvironment(this)
    const meta = this.collection.meta
    const runtime = { ...this.runtime }
    const envVariables = env ? jsonCopy(env.variables ?? {}) : null
    const collectionVariables = jsonCopy(meta.variables ?? {})
    const globals = jsonCopy(this.globals)
    const keychainWrites = []
    const envNames = []
    const collectionNames = []
    const fallbackNames = []
    const setRuntime = (change) => {
      if (change.value === null) delete runtime[change.name]
      else runtime[change.name] = change.value
    }
    const setIn = (map, change, listed) => {
      if (change.value === null) delete map[change.name]
      else if (isKeychainRef(map[change.name])) {
        keychainWrites.push([map[change.name].keychain, change.value])
        return
      } else map[change.name] = change.value
      listed?.push(change.name)
    }
    for (const change of changes) {
      if (change.scope === 'runtime') setRuntime(change)
      else if (change.scope === 'globals') setIn(globals, change, null)
      else if (change.scope === 'collection') setIn(collectionVariables, change, collectionNames)
      else if (change.scope === 'environment') {
        if (env) setIn(envVariables, change, envNames)
        else {
          setRuntime(change)
          fallbackNames.push(change.name)
        }
      }
    }
    this.runtime = runtime
    if (!sameJson(globals, this.globals)) this.saveGlobals(globals)
    const parts = []
    if (keychainWrites.length) {
      try {
        await writeKeychain(keychainWrites)
        parts.push(`Script updated keychain ${distinct(keychainWrites.map(([key]) => key)).join(', ')}`)
      } catch (failure) {
        appendError(this, failure)
      }
    }
    if (envNames.length) {
      try {
        await saveEnvironmentVariables(this, env, envVariables)
        parts.push(`Script set ${distinct(envNames).join(', ')} \u2192 ${env.name}`)
      } catch (failure) {
        appendError(this, failure)
      }
    }
    if (collectionNames.length) {
      try {
        await saveCollectionVariables(this, meta, collectionVariables)
        parts.push(`Script set ${distinct(collectionNames).join(', ')} \u2192 collection variables`)
      } catch (failure) {
        appendError(this, failure)
      }
    }
    if (fallbackNames.length) {
      parts.push(`${distinct(fallbackNames).join(', ')} kept in runtime (no environment is active)`)
    }
    if (!parts.length) return null
    this.notice = join(parts)
    return this.notice
  },

  saveGlobals(map) {
    this.globals = map
    writeStorage(storageKeys.globals, JSON.stringify(map))
  },

  async setSecret(key, value) {
    try {
      await api.setSecret(key, value)
    } catch (failure) {
      this.error = errorText(failure)
      throw failure
    }
  },

  async saveCollectionMeta(meta) {
    if (!this.collection) return
    await runActivity(
      this,
      'Saving collection\u2026',
      async () => {
        this.setCollection(await api.saveCollectionMeta(this.collection.root, meta), false)
        await this.refreshCollections()
      },
      { rethrow: true },
    )
  },

  async saveEnvironment(previousName, environment) {
    if (!this.collection) return
    await runActivity(
      this,
      'Saving environment\u2026',
      async () => {
        this.setCollection(await api.saveEnvironment(this.collection.root, previousName, environment), false)
        this.environment = environment.name
      },
      { rethrow: true },
    )
  },

  async deleteEnvironment(name) {
    if (!this.collection) return
    await runActivity(
      this,
      'Deleting environment\u2026',
      async () => {
        this.setCollection(await api.deleteEnvironment(this.collection.root, name), false)
      },
      { rethrow: true },
    )
  },
}
