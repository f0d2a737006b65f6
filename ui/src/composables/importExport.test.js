import { describe, expect, it } from 'vitest'
import { useImportExport } from './importExport.js'

// A store with no unsaved tabs whose actions fail when `fails` names them; `dialogs` records openings.
function windowWith({ fails = [], collection = { meta: { name: 'Shop' } } } = {}) {
  const calls = []
  const store = { tabs: [], error: null, notice: null, collection }
  for (const name of ['create', 'importSource', 'importUrl', 'syncOpenApi']) {
    store[name] = async (value) => {
      calls.push([name, value])
      if (fails.includes(name)) store.error = `${name} failed`
    }
  }
  store.importRequest = async (source) => (calls.push(['importRequest', source]), !fails.includes('importRequest'))
  const dialogs = { activeDialog: 'open', open: (name) => (dialogs.activeDialog = name), close: () => (dialogs.activeDialog = null) }
  return { calls, store, dialogs, actions: useImportExport(store, dialogs) }
}

describe('dialog actions', () => {
  it.each([
    { action: 'createCollection', store: 'create', value: 'My API' },
    { action: 'importSource', store: 'importSource', value: 'curl http://127.0.0.1/a' },
    { action: 'importFromUrl', store: 'importUrl', value: 'http://127.0.0.1/openapi.json' },
    { action: 'addToCollection', store: 'importRequest', value: 'curl http://127.0.0.1/a' },
  ])('$action closes its dialog on success and keeps it open on failure', async ({ action, store, value }) => {
    const good = windowWith()
    await good.actions[action](value)
    expect(good.calls).toEqual([[store, value]])
    expect(good.dialogs.activeDialog).toBe(null)
    const bad = windowWith({ fails: [store] })
    await bad.actions[action](value)
    expect(bad.dialogs.activeDialog).toBe('open')
  })

  it('Sync from OpenAPI without a URL asks for it in the collection settings', () => {
    const { actions, store, dialogs, calls } = windowWith()
    actions.syncFromOpenApi()
    expect(calls).toEqual([])
    expect(store.notice).toBe('Set the OpenAPI / Swagger URL in Collection settings to enable syncing.')
    expect(dialogs.activeDialog).toBe('collection')
  })

  it('Sync from OpenAPI with a URL syncs at once', () => {
    const { actions, dialogs, calls } = windowWith({ collection: { meta: { name: 'Shop', openapi_url: 'http://127.0.0.1/o.json' } } })
    actions.syncFromOpenApi()
    expect(calls).toEqual([['syncOpenApi', undefined]])
    expect(dialogs.activeDialog).toBe('open')
  })
})
