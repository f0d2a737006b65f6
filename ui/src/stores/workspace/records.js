// The workspace store's records: normalisation of what the native side sends, the tab record,
// and the rules that several groups of actions share.
import { jsonCopy } from '../../lib/ids.js'

export const autoSyncGapMs = 60000
export const autoSyncIntervalMs = 300000
export const recordingExplanation =
  'Each successful (2xx) real response replaces examples with the same status in a pending draft. ' +
  'The mock can use it immediately, but no file changes until you save the request. ' +
  'You can review or discard the draft first. Error responses are not recorded automatically; ' +
  'manually recorded responses are added instead of replacing examples.'

const absent = (value) => value === undefined || value === null

// A copy of a request with every member the editors expect filled in.
export function normalizeRequest(request) {
  const copy = jsonCopy(request)
  if (absent(copy.notes)) copy.notes = ''
  if (absent(copy.body_mode)) copy.body_mode = 'auto'
  if (absent(copy.capture)) copy.capture = {}
  if (absent(copy.form_data)) copy.form_data = []
  for (const part of copy.form_data) {
    if (absent(part.kind)) part.kind = 'text'
    if (absent(part.content_type)) part.content_type = null
  }
  copy.script = {
    pre_request: copy.script?.pre_request ?? '',
    post_response: copy.script?.post_response ?? '',
  }
  return copy
}

export function normalizeCollection(collection) {
  const copy = jsonCopy(collection)
  if (absent(copy.meta.notes)) copy.meta.notes = ''
  copy.requests = (copy.requests ?? []).map((entry) => ({ ...entry, request: normalizeRequest(entry.request) }))
  copy.environments = copy.environments ?? []
  return copy
}

let tabCounter = 0

export function newTab(path, request, savedPath = path) {
  tabCounter += 1
  return {
    id: `tab-${tabCounter}`,
    path,
    savedPath,
    draft: jsonCopy(normalizeRequest(request)),
    savedExamples: savedPath !== null ? jsonCopy(request.examples ?? []) : null,
    examplesEditor: null,
    response: null,
    dirty: false,
    saving: false,
    sending: false,
    sendId: null,
  }
}

// The path a tab stands for: where its file is, or where it will be for a request never saved.
export function tabPath(tab) {
  return tab.savedPath ?? tab.path
}

export function sameJson(a, b) {
  return JSON.stringify(a) === JSON.stringify(b)
}

export function isKeychainRef(value) {
  return value !== null && typeof value === 'object'
}

export const join = (parts) => parts.join(' \u00b7 ')
