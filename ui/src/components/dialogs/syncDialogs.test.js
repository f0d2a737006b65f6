// The two sync dialogs rendered on the server renderer (no DOM needed) and driven through their
// live instances.
import { describe, expect, it, vi } from 'vitest'
import { createSSRApp, nextTick } from 'vue'
import { renderToString } from 'vue/server-renderer'
import { createPinia } from 'pinia'
import { useWorkspaceStore } from '../../stores/workspace.js'
import SyncConfigModal from './SyncConfigModal.vue'
import SyncReviewModal from './SyncReviewModal.vue'

async function render(component, props, storeActions = {}) {
  const pinia = createPinia()
  const emitted = []
  const listeners = Object.fromEntries(
    component.emits.map((event) => [`on${event[0].toUpperCase()}${event.slice(1)}`, (...args) => emitted.push([event, ...args])]),
  )
  const app = createSSRApp(component, { ...props, ...listeners })
  app.use(pinia)
  const store = useWorkspaceStore(pinia)
  Object.assign(store, storeActions)
  let vm = null
  app.mixin({
    created() {
      if (this.$options.name === component.name) vm = this
    },
  })
  // Scoped style markers say nothing about the dialog; leave them out of the text under test.
  const html = (await renderToString(app)).replace(/ data-v-[0-9a-f]+/g, '')
  return { html, vm, store, emitted }
}

const s3Initial = {
  kind: 's3',
  auto: 'check',
  endpoint: 'http://127.0.0.1:4568',
  region: 'auto',
  bucket: 'team',
  prefix: '',
  accessKeyId: 'AKID',
  pathStyle: true,
  secretRef: 'korvane-sync:/w',
}

const configure = (initial = null) => ({ mode: 'configure', root: '/w', workspaceName: 'Personal', initial })

describe('SyncConfigModal', () => {
  it('configures an unsynced workspace with None selected and Save enabled', async () => {
    const { html, vm } = await render(SyncConfigModal, configure())
    expect(html).toContain('Sync · Personal')
    expect(html).toContain('Tip: a workspace folder inside Dropbox, Google Drive, OneDrive or iCloud also keeps a team in sync')
    expect(html).not.toContain('Automatic')
    expect(html).not.toContain('Testing')
    expect(html).not.toMatch(/>\s*Test\s*</)
    expect(html).toMatch(/<button type="submit" class="button primary">Save<\/button>/)
    expect(vm.provider).toBe('none')
    expect(vm.auto).toBe('check')
  })

  it('creates from a remote with Git, no None, and a disabled Create workspace until a URL is typed', async () => {
    const { html, vm } = await render(SyncConfigModal, { mode: 'create', root: '/c', workspaceName: 'Team workspace', initial: null })
    expect(html).toContain('New workspace from remote')
    expect(html).toContain('Workspace name')
    expect(html).not.toContain(' None')
    expect(html).toContain('Remote URL')
    expect(html).toMatch(/<button type="submit" class="button primary" disabled>Create workspace<\/button>/)
    vm.remoteUrl = '  '
    expect(vm.canSave).toBe(false)
    vm.remoteUrl = '/tmp/team.git'
    expect(vm.canSave).toBe(true)
    vm.name = ' '
    expect(vm.canSave).toBe(false)
  })

  it('shows a git remote without echoing the origin', async () => {
    const { html } = await render(SyncConfigModal, configure({ kind: 'git', auto: 'pull', remoteUrl: 'git@secret-host:t/r.git' }))
    expect(html).toContain('placeholder="Leave empty to keep the current origin"')
    expect(html).toContain('Uses your git credentials (SSH agent or credential helper). Requires git installed.')
    expect(html).not.toContain('secret-host')
    expect(html).not.toContain('Endpoint')
    expect(html).toContain('Pull: apply incoming changes without conflicts; push stays manual')
  })

  it('shows the S3 fields with the stored-key placeholder and an empty secret field', async () => {
    const { html } = await render(SyncConfigModal, configure(s3Initial))
    for (const text of ['Endpoint', 'Region', 'Bucket', 'Prefix', 'Access key id', 'Secret access key', 'Path-style addressing (MinIO, R2; off for AWS S3)']) {
      expect(html).toContain(text)
    }
    expect(html).not.toContain('Remote URL')
    expect(html).toContain('placeholder="Stored in the keychain (leave empty to keep)"')
    const secret = html.match(/<input[^>]*type="password"[^>]*>/)[0]
    expect(secret).not.toMatch(/value="[^"]/)
    expect(secret).toContain('autocomplete="off"')
    expect(html).not.toContain('korvane-sync')
  })

  it('follows the endpoint with path style until the user changes the checkbox', async () => {
    const { vm } = await render(SyncConfigModal, configure())
    vm.provider = 's3'
    vm.endpoint = 'https://s3.eu-west-1.amazonaws.com'
    vm.endpointInput()
    expect(vm.pathStyle).toBe(false)
    vm.endpoint = 'http://127.0.0.1:9000'
    vm.endpointInput()
    expect(vm.pathStyle).toBe(true)
    vm.pathStyle = false
    vm.pathStyleChanged()
    vm.endpoint = 'http://127.0.0.1:9001'
    vm.endpointInput()
    expect(vm.pathStyle).toBe(false)
  })

  it('tests with the draft, secret and remote URL and shows Connection OK or the error', async () => {
    const testSync = vi.fn(async () => null)
    const { vm } = await render(SyncConfigModal, configure(), { testSync })
    vm.provider = 'git'
    vm.remoteUrl = ' /tmp/r.git '
    await vm.test()
    expect(testSync).toHaveBeenCalledWith('/w', { kind: 'git', auto: 'check' }, null, '/tmp/r.git')
    expect(vm.testResult).toBe('Connection OK')
    expect(vm.testing).toBe(false)
    testSync.mockResolvedValueOnce('Sync failed: denied')
    await vm.test()
    expect(vm.testResult).toBe('Sync failed: denied')
    vm.provider = 'none'
    await vm.test()
    expect(testSync).toHaveBeenCalledTimes(2)
  })

  it('saves S3 settings without a secret when one is stored, and stays open when the store fails', async () => {
    const configureSync = vi.fn(async () => false)
    const { vm, emitted } = await render(SyncConfigModal, configure(s3Initial), { configureSync })
    vm.region = '  '
    await vm.save()
    expect(configureSync).toHaveBeenCalledWith('/w', { ...s3Initial, secretRef: undefined, region: 'auto' }, null, null)
    expect(emitted).toEqual([])
    configureSync.mockResolvedValueOnce(true)
    await vm.save()
    expect(emitted).toEqual([['saved']])
  })

  it('turns sync off by saving None, and creates a workspace with the trimmed name', async () => {
    const configureSync = vi.fn(async () => true)
    const { vm } = await render(SyncConfigModal, configure(), { configureSync })
    await vm.save()
    expect(configureSync).toHaveBeenCalledWith('/w', null, null, null)

    const workspaceFromRemote = vi.fn(async () => true)
    const created = await render(SyncConfigModal, { mode: 'create', root: '/c', workspaceName: 'Team workspace', initial: null }, { workspaceFromRemote })
    created.vm.name = ' Team '
    await created.vm.save()
    expect(workspaceFromRemote).not.toHaveBeenCalled()
    created.vm.remoteUrl = '/tmp/team.git'
    await created.vm.save()
    expect(workspaceFromRemote).toHaveBeenCalledWith('Team', { kind: 'git', auto: 'check' }, null, '/tmp/team.git')
    expect(created.emitted).toEqual([['saved']])
  })

  it('needs a secret for a new S3 configuration', async () => {
    const configureSync = vi.fn(async () => true)
    const { vm } = await render(SyncConfigModal, configure(), { configureSync })
    Object.assign(vm, { provider: 's3', endpoint: 'http://127.0.0.1:9000', bucket: 'b', accessKeyId: 'k' })
    expect(vm.canSave).toBe(false)
    await vm.save()
    expect(configureSync).not.toHaveBeenCalled()
    vm.secretKey = 'shh'
    await vm.save()
    expect(configureSync).toHaveBeenCalledWith('/w', expect.objectContaining({ kind: 's3' }), 'shh', null)
  })
})

const preview = {
  remoteRev: 'r1',
  localRev: 'l1',
  incoming: [
    { path: 'api/new.yaml', kind: 'added', by: 'Ada', at: 'not a date', committed: false },
    { path: 'api/gone.yaml', kind: 'deleted', by: null, at: null, committed: false },
  ],
  outgoing: [
    { path: 'api/mine.yaml', kind: 'modified', by: null, at: null, committed: false },
    { path: 'api/done.yaml', kind: 'added', by: null, at: null, committed: true },
  ],
  conflicts: [
    { path: 'api/both.yaml', kind: 'bothChanged', by: null, at: '2026-01-01T00:00:00Z' },
    { path: 'api/x.yaml', kind: 'localChangedRemoteDeleted', by: 'Bo', at: null },
  ],
}

const review = (extra = {}, diff = async () => '') => render(SyncReviewModal, { preview, workspaceName: 'Team', diff, ...extra })

describe('SyncReviewModal', () => {
  it('lists incoming, outgoing and conflicts with their texts', async () => {
    const { html } = await review()
    expect(html).toContain('Sync remote · Team')
    expect(html).toContain('Incoming from remote (2)')
    expect(html).toContain('Outgoing (your changes) (2)')
    expect(html).toContain('Conflicts (2) · decide to continue')
    expect(html).toContain('class="sync-row added"')
    expect(html).toContain('<em> (deleted)</em>')
    expect(html).toContain('\u2212')
    expect(html).toContain('<small>Ada</small>')
    expect(html).toContain('<small>committed</small>')
    expect(html).toContain('aria-label="Push api/mine.yaml"')
    expect(html).toMatch(/aria-label="Push api\/done\.yaml" checked disabled/)
    expect(html).toContain('<small>changed on both sides</small>')
    expect(html).toContain('<small>changed here, deleted on the remote · Bo</small>')
    expect(html).toContain('Unchecked changes stay local and show up again next time. Pull only never publishes your work.')
    expect(html).toMatch(/disabled>Pull only</)
    expect(html).toMatch(/disabled>Pull &amp; push</)
  })

  it('shows the empty hints and enables applying without conflicts', async () => {
    const { html, vm } = await review({ preview: { ...preview, incoming: [], outgoing: [], conflicts: [] } })
    expect(html).toContain('Nothing new on the remote.')
    expect(html).toContain('No local changes.')
    expect(html).not.toContain('Conflicts (')
    expect(html).not.toMatch(/disabled>Pull only</)
    expect(html).toMatch(/class="button primary" autofocus>Pull &amp; push</)
    expect(vm.allDecided).toBe(true)
  })

  it('emits the choices only once every conflict is decided', async () => {
    const { vm, emitted } = await review()
    vm.togglePush(preview.outgoing[1])
    vm.togglePush(preview.outgoing[0])
    vm.decide('api/x.yaml', 'keepTheirs')
    vm.apply(true)
    expect(emitted).toEqual([])
    vm.decide('api/both.yaml', 'keepMine')
    vm.apply(false)
    expect(emitted).toEqual([
      [
        'apply',
        {
          push: false,
          exclude: ['api/mine.yaml'],
          decisions: [
            { path: 'api/x.yaml', resolution: 'keepTheirs' },
            { path: 'api/both.yaml', resolution: 'keepMine' },
          ],
        },
      ],
    ])
    vm.togglePush(preview.outgoing[0])
    vm.apply(true)
    expect(emitted[1][1]).toMatchObject({ push: true, exclude: [] })
  })

  it('loads a diff, answers No differences for an empty one and hides it', async () => {
    let answer
    const diff = vi.fn(() => new Promise((resolve) => (answer = resolve)))
    const { vm } = await review({}, diff)
    const shown = vm.showDiff('api/new.yaml')
    expect(vm.diffPath).toBe('api/new.yaml')
    expect(vm.diffText).toBe('Loading…')
    answer('')
    await shown
    expect(diff).toHaveBeenCalledWith('api/new.yaml')
    expect(vm.diffText).toBe('No differences.')
    vm.diffPath = null
    await nextTick()
    expect(vm.diffPath).toBeNull()
  })

  it('renders diff lines as text with their classes inside sync-diff', async () => {
    const text = '--- local/api/a.yaml\n+++ remote/api/a.yaml\n@@ -1 +1 @@\n-<b>old</b>\n+new\n same'
    const pinia = createPinia()
    // Render the panel open by seeding the state before rendering.
    const Seeded = {
      ...SyncReviewModal,
      data: () => ({ ...SyncReviewModal.data(), diffPath: 'api/a.yaml', diffText: text }),
    }
    const app = createSSRApp(Seeded, { preview, workspaceName: 'Team', diff: async () => text })
    app.use(pinia)
    const html = (await renderToString(app)).replace(/ data-v-[0-9a-f]+/g, '')
    const panel = html.slice(html.indexOf('class="sync-diff"'))
    expect(html).toContain('<strong>api/a.yaml</strong>')
    expect(html).toContain('>Hide</button>')
    expect(panel).toContain('<div class="meta">--- local/api/a.yaml</div>')
    expect(panel).toContain('<div class="meta">+++ remote/api/a.yaml</div>')
    expect(panel).toContain('<div class="hunk">@@ -1 +1 @@</div>')
    expect(panel).toContain('<div class="del">-&lt;b&gt;old&lt;/b&gt;</div>')
    expect(panel).toContain('<div class="add">+new</div>')
    expect(panel).toMatch(/<div( class="")?> same<\/div>/)
  })
})
