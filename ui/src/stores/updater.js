// What the page knows about an application update: the check, the offer and the download.
import { defineStore } from 'pinia'
import { api, errorText } from '../lib/api.js'
import { listen } from '../lib/bridge.js'

// One release-notes line for the bullet list: a leading "-" or "*" marker with its blank goes,
// but only at the very start of the line, so an indented marker is kept as text.
function noteLine(line) {
  return line.replace(/^[-*]\s+/, '').trim()
}

export const useUpdaterStore = defineStore('updater', {
  state: () => ({
    status: 'idle',
    info: null,
    progress: null,
    error: null,
    dismissed: false,
  }),
  getters: {
    notes: (state) =>
      (state.info?.notes ?? '')
        .split('\n')
        .map(noteLine)
        .filter((line) => line !== ''),
  },
  actions: {
    async check(silent = false) {
      this.status = 'checking'
      this.error = null
      try {
        const info = await api.checkUpdate()
        this.info = info
        this.status = info ? 'available' : 'upToDate'
      } catch (failure) {
        this.status = silent ? 'idle' : 'error'
        this.error = silent ? null : errorText(failure)
      }
    },
    async install() {
      this.status = 'installing'
      this.error = null
      this.progress = { downloaded: 0, total: null }
      let unlisten = null
      let listening = true
      try {
        unlisten = await listen('update:progress', (payload) => {
          if (listening) this.progress = { downloaded: payload.downloaded, total: payload.total ?? null }
        })
        await api.installUpdate()
      } catch (failure) {
        this.status = 'error'
        this.error = errorText(failure)
      } finally {
        listening = false
        if (typeof unlisten === 'function') unlisten()
      }
    },
  },
})
