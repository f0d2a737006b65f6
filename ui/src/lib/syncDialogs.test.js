import { describe, expect, it } from 'vitest'
import {
  allDecided,
  applyRequest,
  attribution,
  canSaveSyncConfig,
  changeSign,
  conflictDetail,
  conflictText,
  diffAnswerText,
  diffLineClass,
  diffLines,
  initialSyncConfigState,
  pathStyleForEndpoint,
  syncConfigDraft,
  syncSecretArgs,
  testResultText,
  toggleExcluded,
} from './syncDialogs.js'

const s3Initial = {
  kind: 's3',
  auto: 'pull',
  endpoint: 'http://127.0.0.1:4568',
  region: 'eu-west-1',
  bucket: 'team',
  prefix: 'api',
  accessKeyId: 'AKID',
  pathStyle: false,
  secretRef: 'korvane-sync:/ws',
}

describe('initialSyncConfigState', () => {
  it('opens an unsynced workspace with provider None and auto mode check', () => {
    const state = initialSyncConfigState('configure', 'Mine', null)
    expect(state).toMatchObject({ provider: 'none', auto: 'check', name: 'Mine', region: 'auto', pathStyle: true })
    expect(state.pathStyleTouched).toBe(false)
    expect(state.testResult).toBeNull()
  })

  it('opens create mode with provider Git', () => {
    expect(initialSyncConfigState('create', 'Team workspace', null).provider).toBe('git')
    expect(initialSyncConfigState('create', 'Team workspace', s3Initial).provider).toBe('git')
  })

  it('takes the S3 fields from an S3 configuration but never its secret', () => {
    const state = initialSyncConfigState('configure', 'W', s3Initial)
    expect(state).toMatchObject({
      provider: 's3',
      auto: 'pull',
      endpoint: 'http://127.0.0.1:4568',
      region: 'eu-west-1',
      bucket: 'team',
      prefix: 'api',
      accessKeyId: 'AKID',
      pathStyle: false,
    })
    expect(state.secretKey).toBe('')
    expect(JSON.stringify(state)).not.toContain('korvane-sync')
  })

  it('never echoes the git origin and ignores S3 fields of a git configuration', () => {
    const state = initialSyncConfigState('configure', 'W', { kind: 'git', auto: 'off', remoteUrl: 'git@x:y.git' })
    expect(state).toMatchObject({ provider: 'git', auto: 'off', remoteUrl: '', endpoint: '', bucket: '', region: 'auto', pathStyle: true })
  })
})

describe('pathStyleForEndpoint', () => {
  it.each([
    ['https://s3.eu-west-1.amazonaws.com', false],
    ['  https://s3.amazonaws.com  ', false],
    ['https://s3.AMAZONAWS.COM', true],
    ['https://abc.r2.cloudflarestorage.com', true],
    ['http://127.0.0.1:9000', true],
    ['', true],
  ])('%s gives path style %s', (endpoint, expected) => {
    expect(pathStyleForEndpoint(endpoint)).toBe(expected)
  })
})

describe('syncConfigDraft', () => {
  const state = (fields) => ({ ...initialSyncConfigState('configure', 'W', null), ...fields })

  it('sends only kind and auto for git, and null for None', () => {
    expect(syncConfigDraft(state({ provider: 'git', auto: 'pull', remoteUrl: 'x' }))).toEqual({ kind: 'git', auto: 'pull' })
    expect(syncConfigDraft(state({ provider: 'none' }))).toBeNull()
  })

  it('trims S3 fields, sends a blank region as auto and no secret', () => {
    const draft = syncConfigDraft(
      state({
        provider: 's3',
        endpoint: ' http://127.0.0.1:9000 ',
        region: '   ',
        bucket: ' b ',
        prefix: ' p ',
        accessKeyId: ' k ',
        pathStyle: true,
        secretKey: 'top',
      }),
    )
    expect(draft).toEqual({
      kind: 's3',
      auto: 'check',
      endpoint: 'http://127.0.0.1:9000',
      region: 'auto',
      bucket: 'b',
      prefix: 'p',
      accessKeyId: 'k',
      pathStyle: true,
    })
  })

  it('passes the secret and trimmed remote URL, or null when empty', () => {
    expect(syncSecretArgs(state({ secretKey: '', remoteUrl: '  ' }))).toEqual([null, null])
    expect(syncSecretArgs(state({ secretKey: ' s ', remoteUrl: ' /tmp/r.git ' }))).toEqual([' s ', '/tmp/r.git'])
  })
})

describe('canSaveSyncConfig', () => {
  const s3 = { provider: 's3', endpoint: 'http://h', bucket: 'b', accessKeyId: 'k' }
  const cases = [
    ['configure', null, { provider: 'none' }, true],
    ['configure', null, { provider: 'git' }, true],
    ['create', null, { provider: 'git' }, false],
    ['create', null, { provider: 'git', remoteUrl: '  ' }, false],
    ['create', null, { provider: 'git', remoteUrl: 'r', name: '  ' }, false],
    ['create', null, { provider: 'git', remoteUrl: 'r' }, true],
    ['configure', null, { ...s3 }, false],
    ['configure', null, { ...s3, secretKey: ' ' }, true],
    ['configure', s3Initial, { ...s3 }, true],
    ['configure', { kind: 'git' }, { ...s3 }, false],
    ['configure', s3Initial, { ...s3, bucket: '  ' }, false],
    ['configure', s3Initial, { ...s3, endpoint: '' }, false],
    ['configure', s3Initial, { ...s3, accessKeyId: ' ' }, false],
    ['create', null, { ...s3, secretKey: 'x' }, true],
    ['create', null, { provider: 'none' }, false],
  ]
  it.each(cases)('%s with initial %o and %o gives %s', (mode, initial, fields, expected) => {
    const state = { ...initialSyncConfigState(mode, 'Team workspace', null), ...fields }
    expect(canSaveSyncConfig(state, mode, initial)).toBe(expected)
  })
})

describe('testResultText', () => {
  it('reads Connection OK for a pass and the error otherwise', () => {
    expect(testResultText(null)).toBe('Connection OK')
    expect(testResultText('Sync failed: no access')).toBe('Sync failed: no access')
  })
})

describe('review helpers', () => {
  it('signs each kind of change, deletion with the minus sign', () => {
    expect(['added', 'modified', 'deleted'].map(changeSign)).toEqual(['+', '~', '\u2212'])
  })

  it('builds attributions from who and when', () => {
    const at = '2026-03-01T10:00:00Z'
    expect(attribution({ by: 'Ada', at })).toBe(`Ada · ${new Date(at).toLocaleString()}`)
    expect(attribution({ at })).toBe(new Date(at).toLocaleString())
    expect(attribution({ by: 'Ada', at: 'yesterday' })).toBe('Ada')
    expect(attribution({})).toBe('')
  })

  it('describes conflicts, with who but never a date alone', () => {
    expect(conflictText('localChangedRemoteDeleted')).toBe('changed here, deleted on the remote')
    expect(conflictText('localDeletedRemoteChanged')).toBe('deleted here, changed on the remote')
    expect(conflictText('bothChanged')).toBe('changed on both sides')
    expect(conflictText('somethingNew')).toBe('changed on both sides')
    expect(conflictDetail({ kind: 'bothChanged', at: '2026-03-01T10:00:00Z' })).toBe('changed on both sides')
    expect(conflictDetail({ kind: 'bothChanged', by: 'Bo' })).toBe('changed on both sides · Bo')
  })

  it.each([
    ['--- local/api/a.yaml', 'meta'],
    ['+++ remote/api/a.yaml', 'meta'],
    ['@@ -1,2 +1,2 @@', 'hunk'],
    ['+url: b', 'add'],
    ['-url: a', 'del'],
    [' name: x', ''],
    ['', ''],
  ])('classes diff line %j as %j', (line, cls) => {
    expect(diffLineClass(line)).toBe(cls)
  })

  it('splits a diff at line feeds and answers No differences for an empty one', () => {
    expect(diffLines('--- a\n+b\n c').map((line) => line.cls)).toEqual(['meta', 'add', ''])
    expect(diffAnswerText('')).toBe('No differences.')
    expect(diffAnswerText('Cannot load diff: x')).toBe('Cannot load diff: x')
  })

  it('is decided only when every conflict has a choice', () => {
    const conflicts = [{ path: 'a' }, { path: 'b' }]
    expect(allDecided([], new Map())).toBe(true)
    expect(allDecided(conflicts, new Map([['a', 'keepMine']]))).toBe(false)
    expect(allDecided(conflicts, new Map([['a', 'keepMine'], ['b', 'keepTheirs']]))).toBe(true)
  })

  it('toggles exclusions in unticking order and re-ticking removes them', () => {
    let excluded = toggleExcluded([], 'b')
    excluded = toggleExcluded(excluded, 'a')
    expect(excluded).toEqual(['b', 'a'])
    expect(toggleExcluded(excluded, 'b')).toEqual(['a'])
  })

  it('builds the apply request in decision insertion order', () => {
    const decisions = new Map([['z', 'keepTheirs'], ['a', 'keepMine']])
    expect(applyRequest(false, ['x'], decisions)).toEqual({
      push: false,
      exclude: ['x'],
      decisions: [
        { path: 'z', resolution: 'keepTheirs' },
        { path: 'a', resolution: 'keepMine' },
      ],
    })
  })
})
