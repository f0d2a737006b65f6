// Pure rules behind the sync configuration and sync review dialogs.

// Endpoints on this domain are AWS S3, which wants virtual-hosted addressing.
export const awsEndpointSuffix = 'amazonaws.com'

export function pathStyleForEndpoint(endpoint) {
  return !String(endpoint ?? '').trim().endsWith(awsEndpointSuffix)
}

// The dialog's opening state. The remote URL and the secret always start empty: the current
// origin is never echoed and a stored key is never read back.
export function initialSyncConfigState(mode, workspaceName, initial) {
  const s3 = initial?.kind === 's3' ? initial : null
  return {
    provider: mode === 'create' ? 'git' : (initial?.kind ?? 'none'),
    auto: initial?.auto ?? 'check',
    name: workspaceName ?? '',
    remoteUrl: '',
    endpoint: s3?.endpoint ?? '',
    region: s3?.region ?? 'auto',
    bucket: s3?.bucket ?? '',
    prefix: s3?.prefix ?? '',
    accessKeyId: s3?.accessKeyId ?? '',
    pathStyle: s3 ? s3.pathStyle !== false : true,
    pathStyleTouched: false,
    secretKey: '',
    testing: false,
    testResult: null,
  }
}

export function syncConfigDraft(state) {
  if (state.provider === 'git') return { kind: 'git', auto: state.auto }
  if (state.provider === 's3') {
    return {
      kind: 's3',
      auto: state.auto,
      endpoint: state.endpoint.trim(),
      region: state.region.trim() || 'auto',
      bucket: state.bucket.trim(),
      prefix: state.prefix.trim(),
      accessKeyId: state.accessKeyId.trim(),
      pathStyle: Boolean(state.pathStyle),
    }
  }
  return null
}

export function canSaveSyncConfig(state, mode, initial) {
  const create = mode === 'create'
  if (create && !state.name.trim()) return false
  if (state.provider === 'git') return !create || Boolean(state.remoteUrl.trim())
  if (state.provider === 's3') {
    const filled = [state.endpoint, state.bucket, state.accessKeyId].every((value) => value.trim() !== '')
    return filled && (state.secretKey !== '' || initial?.kind === 's3')
  }
  return !create
}

// The optional arguments the store's sync actions take after the draft.
export function syncSecretArgs(state) {
  const url = state.remoteUrl.trim()
  return [state.secretKey === '' ? null : state.secretKey, url === '' ? null : url]
}

export function testResultText(error) {
  return error ?? 'Connection OK'
}

const signs = { added: '+', modified: '~', deleted: '\u2212' }
export function changeSign(kind) {
  return signs[kind] ?? ''
}

export function attribution(item) {
  const at = item?.at ? new Date(item.at) : null
  const date = at && !Number.isNaN(at.getTime()) ? at.toLocaleString() : ''
  return [item?.by ?? '', date].filter(Boolean).join(' · ')
}

export function conflictText(kind) {
  if (kind === 'localChangedRemoteDeleted') return 'changed here, deleted on the remote'
  if (kind === 'localDeletedRemoteChanged') return 'deleted here, changed on the remote'
  return 'changed on both sides'
}

// Conflict rows show who changed it; a date alone says nothing useful there.
export function conflictDetail(conflict) {
  return conflict?.by ? `${conflictText(conflict.kind)} · ${attribution(conflict)}` : conflictText(conflict?.kind)
}

export function diffLineClass(line) {
  if (line.startsWith('+++') || line.startsWith('---')) return 'meta'
  if (line.startsWith('@@')) return 'hunk'
  if (line.startsWith('+')) return 'add'
  if (line.startsWith('-')) return 'del'
  return ''
}

export function diffLines(text) {
  return String(text ?? '').split('\n').map((line) => ({ text: line, cls: diffLineClass(line) }))
}

export function diffAnswerText(answer) {
  return answer ? answer : 'No differences.'
}

export function allDecided(conflicts, decisions) {
  return (conflicts ?? []).every((conflict) => decisions.has(conflict.path))
}

export function toggleExcluded(excluded, path) {
  return excluded.includes(path) ? excluded.filter((item) => item !== path) : [...excluded, path]
}

export function applyRequest(push, excluded, decisions) {
  return {
    push,
    exclude: [...excluded],
    decisions: [...decisions].map(([path, resolution]) => ({ path, resolution })),
  }
}
