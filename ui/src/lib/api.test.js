import { afterEach, describe, expect, it } from 'vitest'
import { api, errorCodeOf, errorText } from './api.js'
import { installShell, uninstall } from '../test/fakeShell.js'

afterEach(uninstall)

// Every command of the page: method, command name, argument keys in the order they are sent.
const table = `
getSettings settings_get
setCollectionsRoot collections_root_set root
useDefaultCollectionsRoot onboarding_use_default
addWorkspace workspace_add name root
removeWorkspace workspace_remove root
selectWorkspace workspace_select root
renameWorkspace workspace_rename root name
scanWorkspace workspace_scan root
saveTlsProfile tls_profile_save profile
deleteTlsProfile tls_profile_delete domain
openCollection collection_open root
reloadCollection collection_reload root
createCollection collection_create root name
deleteCollection collection_delete root
saveCollectionMeta collection_meta_save root meta
saveRequest request_save root requestPath request expectedExamples
renameRequest request_rename root requestPath name
duplicateRequest request_duplicate root requestPath
moveRequest request_move root from to
deleteRequest request_delete root requestPath
saveEnvironment environment_save root previousName environment
deleteEnvironment environment_delete root name
setSecret secret_set key value
sendRequest request_send root request environment globals runtime sendId
cancelRequest request_cancel sendId
getCookies cookies_get url
setCookie cookie_set url cookie
deleteCookie cookie_delete domain path name
clearCookies cookies_clear url
exportCollection collection_export root destination
exportWorkspace workspace_export root destination
importWorkspace workspace_import sourcePath
importEnvironment environment_import root sourcePath
exportDocs collection_export_docs root destination format
importUrl import_url url root
syncOpenApi collection_sync_openapi root
importFile import_file sourcePath root
importSource import_source source root
importRequest request_import source
startMock mock_start root port environment mode record drafts
stopMock mock_stop sessionId
mockExchange mock_exchange id sessionId
clearMock mock_clear sessionId
recordMockExchange mock_record root id sessionId
mockRecordings mock_recordings sessionId
resolveMockRecording mock_resolve_recording sessionId path revision
syncStatus sync_status root
syncPreview sync_preview root
syncApply sync_apply root preview request
syncDiff sync_diff root path
configureSync sync_configure root config secret remoteUrl
testSync sync_test root config secret remoteUrl
workspaceFromRemote workspace_from_remote name config secret remoteUrl
checkUpdate update_check
installUpdate update_install
`
  .trim()
  .split('\n')
  .map((line) => line.trim().split(/\s+/))

describe('api', () => {
  it('has one method per command, 55 in all', () => {
    expect(table).toHaveLength(55)
    expect(Object.keys(api).sort()).toEqual(table.map(([method]) => method).sort())
  })

  it.each(table)('%s calls %s with exactly its keys in order', async (method, command, ...keys) => {
    const shell = installShell({ [command]: 'answer' })
    const params = keys.map((key) => `value of ${key}`)
    await expect(api[method](...params)).resolves.toBe('answer')
    expect(shell.calls).toHaveLength(1)
    expect(shell.calls[0].cmd).toBe(command)
    expect(shell.calls[0].keys).toEqual(keys)
    expect(shell.calls[0].args).toEqual(Object.fromEntries(keys.map((key) => [key, `value of ${key}`])))
  })

  it.each([
    ['saveRequest', ['/c', 'a.yaml', { name: 'a' }], 'request_save', { expectedExamples: null }],
    ['startMock', ['/c', 4010, null, 'mock', false], 'mock_start', { drafts: [] }],
  ])('%s fills its default when the last argument is left out', async (method, params, command, filled) => {
    const shell = installShell({ [command]: null })
    await api[method](...params)
    expect(shell.callsOf(command)[0]).toMatchObject(filled)
  })

  it('sends a left-out parameter as null, so every key arrives', async () => {
    const shell = installShell({ workspace_add: null, sync_test: null })
    await api.addWorkspace('Team')
    await api.testSync('/w', { auto: 'off', kind: 'git' })
    expect(shell.calls.map((call) => call.args)).toEqual([
      { name: 'Team', root: null },
      { root: '/w', config: { auto: 'off', kind: 'git' }, secret: null, remoteUrl: null },
    ])
  })

  it('sends an empty object for a command without arguments', async () => {
    const shell = installShell({ update_check: null })
    await api.checkUpdate()
    expect(shell.calls[0]).toEqual({ cmd: 'update_check', keys: [], args: {} })
  })

  it.each([
    ['an error record', { code: 'io_error', message: 'cannot access /x', detail: 'No such file' }],
    ['a plain refusal text', 'invalid args `root` for command `collection_open`: expected a string'],
  ])('rejects with exactly %s', async (_, failure) => {
    installShell({
      collection_open: () => {
        throw failure
      },
    })
    await expect(api.openCollection('/x')).rejects.toBe(failure)
  })
})

describe('errorText', () => {
  it.each([
    ['an AppError without detail', { code: 'io_error', message: 'cannot access /x', detail: null }, 'cannot access /x'],
    ['an AppError with detail', { code: 'io_error', message: 'cannot access /x', detail: 'denied' }, 'cannot access /x: denied'],
    ['an object with a detail but no message', { detail: 'boom' }, 'Unexpected error: boom'],
    ['an object with a message that is no text', { message: 3 }, 'Unexpected error'],
    ['a plain text', 'command x missing required key y', 'command x missing required key y'],
    ['the empty text', '', ''],
    ['null', null, 'Unexpected error'],
    ['a number', 42, 'Unexpected error'],
    ['no value', undefined, 'Unexpected error'],
  ])('of %s', (_, failure, text) => {
    expect(errorText(failure)).toBe(text)
  })
})

describe('errorCodeOf', () => {
  it.each([
    ['an AppError', { code: 'cancelled', message: 'request cancelled' }, 'cancelled'],
    ['a plain text', 'cancelled', null],
    ['an object whose code is no text', { code: 7 }, null],
    ['null', null, null],
  ])('of %s', (_, failure, code) => {
    expect(errorCodeOf(failure)).toBe(code)
  })
})
