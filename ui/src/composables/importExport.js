// The actions behind the top bar's Open button, the Import / Export menu, the import and new
// collection dialogs and the external-change banner: each picks its paths with the native file
// dialogs, settles unsaved tabs where the collection may change, and ends in a store action.
import { openDialog, saveDialog } from '../lib/shell.js'
import { confirmUnsaved, fileSlug, importFormatsText } from '../lib/window.js'

const apiCollections = [{ name: 'API collections', extensions: ['json', 'yaml', 'yml', 'bru', 'txt', 'sh', 'curl'] }]
const workspaceFiles = [{ name: 'Korvane workspace', extensions: ['json'] }]

async function chooseFile(options) {
  try {
    const path = await openDialog({ multiple: false, ...options })
    return typeof path === 'string' ? path : null
  } catch (failure) {
    console.error(failure)
    return null
  }
}

async function chooseDestination(options) {
  try {
    const path = await saveDialog(options)
    return typeof path === 'string' ? path : null
  } catch (failure) {
    console.error(failure)
    return null
  }
}

// `dialogs` is the window's dialog layer (useDialogs): a dialog's action closes it on success.
export function useImportExport(store, dialogs) {
  const settled = () => confirmUnsaved(store)
  // Runs a dialog's action once unsaved tabs are settled; the dialog closes when no error came of it.
  const fromDialog = (action) => async (value) => {
    if (!(await settled())) return
    await action(value)
    if (!store.error) dialogs.close()
  }

  return {
    async openFolder() {
      const path = await chooseFile({ directory: true, title: 'Open collection folder' })
      if (path && (await settled())) await store.open(path)
    },
    async importCollectionFile() {
      const path = await chooseFile({ title: `Import collection (${importFormatsText})`, filters: apiCollections })
      if (path && (await settled())) await store.importFile(path)
    },
    async importEnvironment() {
      if (!store.collection) return
      const path = await chooseFile({
        title: 'Import Postman environment or globals',
        filters: [{ name: 'Postman environment', extensions: ['json'] }],
      })
      if (path) await store.importEnvironment(path)
    },
    syncFromOpenApi() {
      if (!store.collection) return
      if (store.collection.meta?.openapi_url) {
        store.syncOpenApi()
      } else {
        store.notice = 'Set the OpenAPI / Swagger URL in Collection settings to enable syncing.'
        dialogs.open('collection')
      }
    },
    async exportCollection() {
      if (!store.collection || !(await settled())) return
      const path = await chooseDestination({
        title: 'Export Korvane collection',
        defaultPath: `${fileSlug(store.collection.meta.name, 'collection')}.korvane.json`,
        filters: [{ name: 'Korvane collection', extensions: ['json'] }],
      })
      if (path) await store.exportCollection(path)
    },
    async exportDocs(format) {
      if (!store.collection || !(await settled())) return
      const slug = fileSlug(store.collection.meta.name, 'collection')
      const path = await chooseDestination(
        format === 'markdown'
          ? { title: 'Export documentation (Markdown)', defaultPath: `${slug}.md`, filters: [{ name: 'Markdown', extensions: ['md'] }] }
          : {
              title: 'Export OpenAPI 3 (YAML)',
              defaultPath: `${slug}.openapi.yaml`,
              filters: [{ name: 'YAML', extensions: ['yaml', 'yml'] }],
            },
      )
      if (path) await store.exportDocs(path, format)
    },
    async importWorkspace() {
      const path = await chooseFile({ title: 'Import Korvane workspace', filters: workspaceFiles })
      if (path && (await settled())) await store.importWorkspace(path)
    },
    async exportWorkspace() {
      const workspace = store.activeWorkspace
      if (!workspace || !(await settled())) return
      const path = await chooseDestination({
        title: 'Export Korvane workspace',
        defaultPath: `${fileSlug(workspace.name, 'workspace')}.korvane-workspace.json`,
        filters: workspaceFiles,
      })
      if (path) await store.exportWorkspace(path)
    },
    async reloadAndDiscard() {
      if (await settled()) await store.reload(true)
    },

    createCollection: fromDialog((name) => store.create(name)),
    importSource: fromDialog((source) => store.importSource(source)),
    importFromUrl: fromDialog((url) => store.importUrl(url)),
    async addToCollection(source) {
      if (await store.importRequest(source)) dialogs.close()
    },
  }
}
