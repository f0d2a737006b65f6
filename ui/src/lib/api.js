// The command wrapper: one method per native command, the page's only way to the native side.
// Each method sends exactly its argument keys, in order, and hands back the bridge's promise
// unchanged: no method catches, retries or reshapes a result.
import { invoke } from './bridge.js'

// [method, command, argument keys, defaults of trailing keys the caller may leave out]
const commands = [
  ['getSettings', 'settings_get', []],
  ['setCollectionsRoot', 'collections_root_set', ['root']],
  ['useDefaultCollectionsRoot', 'onboarding_use_default', []],
  ['addWorkspace', 'workspace_add', ['name', 'root']],
  ['removeWorkspace', 'workspace_remove', ['root']],
  ['selectWorkspace', 'workspace_select', ['root']],
  ['renameWorkspace', 'workspace_rename', ['root', 'name']],
  ['scanWorkspace', 'workspace_scan', ['root']],
  ['saveTlsProfile', 'tls_profile_save', ['profile']],
  ['deleteTlsProfile', 'tls_profile_delete', ['domain']],
  ['openCollection', 'collection_open', ['root']],
  ['reloadCollection', 'collection_reload', ['root']],
  ['createCollection', 'collection_create', ['root', 'name']],
  ['deleteCollection', 'collection_delete', ['root']],
  ['saveCollectionMeta', 'collection_meta_save', ['root', 'meta']],
  ['saveRequest', 'request_save', ['root', 'requestPath', 'request', 'expectedExamples'], { expectedExamples: () => null }],
  ['renameRequest', 'request_rename', ['root', 'requestPath', 'name']],
  ['duplicateRequest', 'request_duplicate', ['root', 'requestPath']],
  ['moveRequest', 'request_move', ['root', 'from', 'to']],
  ['deleteRequest', 'request_delete', ['root', 'requestPath']],
  ['saveEnvironment', 'environment_save', ['root', 'previousName', 'environment']],
  ['deleteEnvironment', 'environment_delete', ['root', 'name']],
  ['setSecret', 'secret_set', ['key', 'value']],
  ['sendRequest', 'request_send', ['root', 'request', 'environment', 'globals', 'runtime', 'sendId']],
  ['cancelRequest', 'request_cancel', ['sendId']],
  ['getCookies', 'cookies_get', ['url']],
  ['setCookie', 'cookie_set', ['url', 'cookie']],
  ['deleteCookie', 'cookie_delete', ['domain', 'path', 'name']],
  ['clearCookies', 'cookies_clear', ['url']],
  ['exportCollection', 'collection_export', ['root', 'destination']],
  ['exportWorkspace', 'workspace_export', ['root', 'destination']],
  ['importWorkspace', 'workspace_import', ['sourcePath']],
  ['importEnvironment', 'environment_import', ['root', 'sourcePath']],
  ['exportDocs', 'collection_export_docs', ['root', 'destination', 'format']],
  ['importUrl', 'import_url', ['url', 'root']],
  ['syncOpenApi', 'collection_sync_openapi', ['root']],
  ['importFile', 'import_file', ['sourcePath', 'root']],
  ['importSource', 'import_source', ['source', 'root']],
  ['importRequest', 'request_import', ['source']],
  ['startMock', 'mock_start', ['root', 'port', 'environment', 'mode', 'record', 'drafts'], { drafts: () => [] }],
  ['stopMock', 'mock_stop', ['sessionId']],
  ['mockExchange', 'mock_exchange', ['id', 'sessionId']],
  ['clearMock', 'mock_clear', ['sessionId']],
  ['recordMockExchange', 'mock_record', ['root', 'id', 'sessionId']],
  ['mockRecordings', 'mock_recordings', ['sessionId']],
  ['resolveMockRecording', 'mock_resolve_recording', ['sessionId', 'path', 'revision']],
  ['syncStatus', 'sync_status', ['root']],
  ['syncPreview', 'sync_preview', ['root']],
  ['syncApply', 'sync_apply', ['root', 'preview', 'request']],
  ['syncDiff', 'sync_diff', ['root', 'path']],
  ['configureSync', 'sync_configure', ['root', 'config', 'secret', 'remoteUrl']],
  ['testSync', 'sync_test', ['root', 'config', 'secret', 'remoteUrl']],
  ['workspaceFromRemote', 'workspace_from_remote', ['name', 'config', 'secret', 'remoteUrl']],
  ['checkUpdate', 'update_check', []],
  ['installUpdate', 'update_install', []],
]

// A parameter left out is sent as its default, or as null: JSON has no "undefined", and a key that
// went missing on the way would read as a missing argument rather than an absent value.
function method(command, keys, defaults = {}) {
  return (...params) => {
    const args = {}
    keys.forEach((key, i) => {
      if (params[i] !== undefined) args[key] = params[i]
      else args[key] = defaults[key] ? defaults[key]() : null
    })
    return invoke(command, args)
  }
}

export const api = Object.freeze(
  Object.fromEntries(commands.map(([name, command, keys, defaults]) => [name, method(command, keys, defaults)])),
)

// The display text of any failure value: an AppError record, the bridge's plain-text refusal,
// or anything else a promise may reject with.
export function errorText(failure) {
  if (typeof failure === 'string') return failure
  if (failure !== null && typeof failure === 'object') {
    const message = typeof failure.message === 'string' ? failure.message : 'Unexpected error'
    return typeof failure.detail === 'string' ? `${message}: ${failure.detail}` : message
  }
  return 'Unexpected error'
}

export function errorCodeOf(failure) {
  return failure !== null && typeof failure === 'object' && typeof failure.code === 'string' ? failure.code : null
}
