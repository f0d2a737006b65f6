import { afterEach, describe, expect, it, vi } from 'vitest'
import { autoSyncGapMs, autoSyncIntervalMs } from '../workspace.js'
import { deferred, uninstall } from '../../test/fakeShell.js'
import { collection, failure, opened, request, settings, setup, throwing, workspaceRoot } from '../../test/workspaceFixture.js'

afterEach(() => {
  vi.useRealTimers()
  uninstall()
})

const synced = (auto) => settings({ workspaces: [{ name: 'Personal', root: workspaceRoot, sync: { auto, kind: 'git' } }] })
const status = { pendingLocal: 0, incoming: 1, conflicts: 0, lastCheck: '2026-12-15T08:00:00Z' }
const change = (path) => ({ path, kind: 'modified' })
const preview = (incoming = [], conflicts = [], outgoing = []) => ({ incoming, outgoing, conflicts, remoteRev: 'r', localRev: 'l' })
const report = (pulled = [], pushed = [], deletedLocal = [], deletedRemote = []) => ({ pulled, pushed, deletedLocal, deletedRemote })

function syncing(auto = 'check', handlers = {}) {
  const context = opened(collection(), {
    sync_status: status,
    sync_preview: preview(),
    workspace_scan: [],
    collection_reload: collection(),
    ...handlers,
  })
  context.store.settings = synced(auto)
  return context
}

describe('status', () => {
  it('is null without sync settings, and asks nothing', async () => {
    const { store, shell } = opened()
    store.sync.status = status
    await store.refreshSyncStatus()
    expect([store.sync.status, shell.calls]).toEqual([null, []])
  })

  it('a failing status shows in the badge, not in the banner', async () => {
    const { store } = syncing('check', { sync_status: throwing(failure('this workspace is not a git repository', 'sync_not_configured')) })
    await store.refreshSyncStatus()
    expect(store.sync.status).toEqual({ pendingLocal: 0, incoming: 0, conflicts: 0, error: 'this workspace is not a git repository' })
    expect(store.error).toBeNull()
  })
})

describe('review and apply', () => {
  it('a preview with nothing to sync answers null and says so', async () => {
    const { store } = syncing()
    const running = store.syncPreview()
    expect([store.sync.busy, store.activity]).toEqual([true, 'Checking the remote\u2026'])
    expect(await running).toBeNull()
    expect([store.notice, store.sync.busy]).toEqual(['Up to date with the remote.', false])
  })

  it('a preview with changes is returned; a second one meanwhile is refused', async () => {
    const gate = deferred()
    const { store, shell } = syncing('check', { sync_preview: gate.handler })
    const first = store.syncPreview()
    expect(await store.syncPreview()).toBeNull()
    gate.resolve(preview([change('a/users.yaml')]))
    expect(await first).toEqual(preview([change('a/users.yaml')]))
    expect(shell.callsOf('sync_preview')).toHaveLength(1)
  })

  it.each([
    [true, 'Syncing with the remote\u2026'],
    [false, 'Pulling from the remote\u2026'],
  ])('apply with push %s shows %s and ends with the summary', async (push, label) => {
    const gate = deferred()
    const { store, shell } = syncing('check', { sync_apply: gate.handler })
    const request = { push, exclude: [], decisions: [] }
    const running = store.applySync(preview([change('a')]), request)
    expect(store.activity).toBe(label)
    gate.resolve(report(['a', 'b'], [], ['c'], ['d']))
    expect(await running).toBe('applied')
    expect(shell.callsOf('sync_apply')[0]).toEqual({ root: workspaceRoot, preview: preview([change('a')]), request })
    expect(store.notice).toBe('Pulled 2 \u00b7 Deleted 2')
    expect(shell.commands()).toEqual(['sync_apply', 'workspace_scan', 'collection_reload', 'sync_status'])
  })

  it('a stale apply is no error', async () => {
    const { store } = syncing('check', { sync_apply: throwing(failure('the remote changed since the review; review again', 'sync_stale')) })
    expect(await store.applySync(preview(), { push: true })).toBe('stale')
    expect(store.error).toBeNull()
  })

  it('any other failed apply shows the error', async () => {
    const { store } = syncing('check', { sync_apply: throwing(failure('S3 rejected the credentials', 'sync_auth')) })
    expect(await store.applySync(preview(), { push: true })).toBe('failed')
    expect(store.error).toBe('S3 rejected the credentials')
  })

  it('a pull that deletes the open collection\u2019s folder leaves none open and no error', async () => {
    const { store } = syncing('check', { sync_apply: report([], [], ['shop/collection.yaml']), collection_reload: throwing(failure('cannot access /shop')) })
    expect(await store.applySync(preview(), { push: false })).toBe('applied')
    expect([store.collection, store.error]).toEqual([null, null])
  })

  it('keeps unsaved tabs when the pull reloads the collection', async () => {
    const { store } = syncing('check', { sync_apply: report(['shop/users.yaml']), collection_reload: collection({ 'users.yaml': request('users', { url: 'pulled' }) }) })
    store.activeTab.draft.url = 'mine'
    store.markDirty()
    await store.applySync(preview(), { push: false })
    expect(store.activeTab.draft.url).toBe('mine')
  })

  it('a failing diff still gives the panel a text', async () => {
    const { store } = syncing('check', { sync_diff: throwing(failure('not a synced file', 'invalid_path')) })
    expect(await store.syncDiff('x')).toBe('Cannot load diff: not a synced file')
    store.settings = null
    expect(await store.syncDiff('x')).toBe('')
  })
})

describe('automatic check', () => {
  it('uses a gap of one minute and a period of five', () => {
    expect([autoSyncGapMs, autoSyncIntervalMs]).toEqual([60000, 300000])
  })

  it('two ticks 30 s apart: the second is skipped without a call', async () => {
    vi.useFakeTimers({ now: 10_000_000 })
    const { store, shell } = syncing('check')
    expect(await store.autoSyncTick()).toBe('checked')
    vi.advanceTimersByTime(30_000)
    expect(await store.autoSyncTick()).toBe('skipped')
    expect(shell.callsOf('sync_preview')).toHaveLength(1)
    vi.advanceTimersByTime(30_000)
    expect(await store.autoSyncTick()).toBe('checked')
    expect(store.sync.lastAutoAt).toBe(10_060_000)
  })

  it.each([
    ['auto "check" with incoming changes', 'check', preview([change('a')]), false],
    ['auto "pull" with a dirty tab', 'pull', preview([change('a')]), true],
    ['auto "pull" with a conflict', 'pull', preview([change('a')], [{ path: 'b', kind: 'bothModified' }]), false],
    ['auto "pull" without incoming changes', 'pull', preview([], [], [change('mine')]), false],
  ])('%s checks and pulls nothing', async (_, auto, answer, dirty) => {
    const { store, shell } = syncing(auto, { sync_preview: answer })
    if (dirty) store.markDirty()
    expect(await store.autoSyncTick(10_000_000)).toBe('checked')
    expect(shell.commands()).not.toContain('sync_apply')
  })

  it('auto "pull" pulls incoming changes without pushing and tells what came', async () => {
    const { store, shell } = syncing('pull', { sync_preview: preview([change('a'), change('b')], [], [change('mine')]), sync_apply: report(['a', 'b']) })
    const tick = store.autoSyncTick(10_000_000)
    expect([store.sync.busy, store.loading]).toEqual([true, false])
    expect(await tick).toBe('pulled')
    expect(shell.callsOf('sync_apply')[0].request).toEqual({ push: false, exclude: [], decisions: [] })
    expect(store.notice).toBe('Pulled 2')
    expect(store.sync.busy).toBe(false)
  })

  it.each([
    ['no sync settings', null],
    ['auto "off"', 'off'],
  ])('with %s the tick is skipped', async (_, auto) => {
    const { store, shell } = syncing('check')
    store.settings = auto ? synced(auto) : settings()
    expect(await store.autoSyncTick(10_000_000)).toBe('skipped')
    expect(shell.calls).toEqual([])
  })

  it('three failing ticks in a row show the banner once, until a check succeeds', async () => {
    vi.useFakeTimers({ now: 10_000_000 })
    const offline = failure('cannot reach the S3 endpoint', 'sync_offline')
    const { store, shell } = syncing('check', { sync_preview: throwing(offline) })
    await store.refreshSyncStatus()
    expect(await store.autoSyncTick()).toBe('skipped')
    expect(store.error).toBe('cannot reach the S3 endpoint')
    expect(store.sync.status).toEqual({ ...status, error: 'cannot reach the S3 endpoint' })
    store.error = null
    for (let i = 0; i < 2; i += 1) {
      vi.advanceTimersByTime(autoSyncIntervalMs)
      expect(await store.autoSyncTick()).toBe('skipped')
    }
    expect([store.error, store.sync.error]).toEqual([null, 'cannot reach the S3 endpoint'])
    shell.handlers.sync_preview = preview()
    vi.advanceTimersByTime(autoSyncIntervalMs)
    expect(await store.autoSyncTick()).toBe('checked')
    expect(store.sync.error).toBeNull()
    shell.handlers.sync_preview = throwing(offline)
    vi.advanceTimersByTime(autoSyncIntervalMs)
    await store.autoSyncTick()
    expect(store.error).toBe('cannot reach the S3 endpoint')
  })

  it('a failing tick without an earlier status shows zero counts with the error', async () => {
    const { store } = syncing('check', { sync_preview: throwing('offline') })
    await store.autoSyncTick(10_000_000)
    expect(store.sync.status).toEqual({ pendingLocal: 0, incoming: 0, conflicts: 0, error: 'offline' })
  })

  it('the App\u2019s timer drives at most one check per gap', async () => {
    vi.useFakeTimers({ now: 10_000_000 })
    const { store, shell } = syncing('check')
    const timer = setInterval(() => store.autoSyncTick(), autoSyncIntervalMs)
    await store.autoSyncTick()
    await store.autoSyncTick()
    await vi.advanceTimersByTimeAsync(2 * autoSyncIntervalMs)
    clearInterval(timer)
    expect(shell.callsOf('sync_preview')).toHaveLength(3)
  })
})

describe('sync settings', () => {
  it.each([
    [{ auto: 'check', kind: 'git' }, 'Remote sync configured.'],
    [null, 'Remote sync disabled.'],
  ])('configureSync with %j', async (config, notice) => {
    const { store, shell } = syncing('check', { sync_configure: config ? synced('check') : settings() })
    store.sync.lastAutoAt = 5
    expect(await store.configureSync(workspaceRoot, config, '', 'git@example.test:team/api.git')).toBe(true)
    expect(shell.calls[0]).toMatchObject({ cmd: 'sync_configure', keys: ['root', 'config', 'secret', 'remoteUrl'] })
    expect(store.notice).toBe(notice)
    expect(store.sync.lastAutoAt).toBe(0)
    expect(store.syncConfig).toEqual(config)
  })

  it('testSync of a wrong remote gives the error text and leaves the banner empty', async () => {
    const { store } = syncing('check', { sync_test: throwing(failure('S3 rejected the credentials', 'sync_auth')) })
    expect(await store.testSync(workspaceRoot, { auto: 'off', kind: 's3' }, 'x', null)).toBe('S3 rejected the credentials')
    expect([store.error, store.loading]).toEqual([null, false])
    globalThis.__KORVANE__.handlers.sync_test = null
    expect(await store.testSync(workspaceRoot, { auto: 'off', kind: 's3' }, 'x', null)).toBeNull()
  })

  it('workspaceFromRemote switches to the new workspace and names it untrimmed', async () => {
    const team = '/home/u/korvane-collections/team'
    const { store, shell } = setup({
      workspace_from_remote: settings({ activeWorkspaceRoot: team }),
      workspace_select: settings({ activeWorkspaceRoot: team }),
      workspace_scan: [],
    })
    expect(await store.workspaceFromRemote(' Team ', { auto: 'pull', kind: 'git' }, null, 'https://git.test/t.git')).toBe(true)
    expect(shell.callsOf('workspace_select')).toEqual([{ root: team }])
    expect(store.notice).toBe('Workspace \u201c Team \u201d created. Use Sync remote to review and pull its collections.')
  })
})
