import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useUpdaterStore } from './updater.js'
import { deferred, flush, installShell, uninstall } from '../test/fakeShell.js'

const offer = { version: '0.4.0', currentVersion: '0.3.4', notes: null, date: null }
const failure = { code: 'update_error', message: 'could not check for updates', detail: 'offline' }
const fail = () => {
  throw failure
}

beforeEach(() => setActivePinia(createPinia()))
afterEach(uninstall)

describe('check', () => {
  it.each([
    ['an update', offer, 'available'],
    ['no update', null, 'upToDate'],
  ])('with %s ends %s', async (_, answer, status) => {
    installShell({ update_check: answer })
    const store = useUpdaterStore()
    const running = store.check()
    expect(store.status).toBe('checking')
    await running
    expect([store.status, store.info, store.error]).toEqual([status, answer, null])
  })

  it.each([
    [true, 'idle', null],
    [false, 'error', 'could not check for updates: offline'],
  ])('failing with silent %s ends %s, keeping the last offer', async (silent, status, error) => {
    const shell = installShell({ update_check: offer })
    const store = useUpdaterStore()
    await store.check()
    shell.handlers.update_check = fail
    await store.check(silent)
    expect([store.status, store.error, store.info]).toEqual([status, error, offer])
  })

  it('clears an earlier error when it starts', async () => {
    installShell({ update_check: fail })
    const store = useUpdaterStore()
    await store.check()
    const gate = deferred()
    globalThis.__KORVANE__.handlers.update_check = gate.handler
    const running = store.check()
    expect([store.status, store.error]).toEqual(['checking', null])
    gate.resolve(null)
    await running
  })
})

describe('install', () => {
  it('listens for progress until the install ends, then unsubscribes', async () => {
    const gate = deferred()
    const shell = installShell({ update_install: gate.handler })
    const store = useUpdaterStore()
    const running = store.install()
    expect([store.status, store.error, store.progress]).toEqual(['installing', null, { downloaded: 0, total: null }])
    await flush()
    shell.emit('update:progress', { downloaded: 10, total: 100 })
    expect(store.progress).toEqual({ downloaded: 10, total: 100 })
    shell.emit('update:progress', { downloaded: 30, total: null })
    expect(store.progress).toEqual({ downloaded: 30, total: null })
    expect(shell.listenerCount('update:progress')).toBe(1)
    gate.resolve(null)
    await running
    expect(store.status).toBe('installing')
    expect(shell.listenerCount('update:progress')).toBe(0)
  })

  it('ends in error on failure, and later progress changes nothing', async () => {
    const shell = installShell({ update_install: fail })
    const store = useUpdaterStore()
    let late
    shell.listen = (event, handler) => {
      late = handler
      return () => {}
    }
    await store.install()
    expect([store.status, store.error]).toEqual(['error', 'could not check for updates: offline'])
    late({ downloaded: 99, total: 100 })
    expect(store.progress).toEqual({ downloaded: 0, total: null })
  })
})

describe('notes', () => {
  const notesOf = (notes) => {
    const store = useUpdaterStore()
    store.info = notes === undefined ? null : { ...offer, notes }
    return store.notes
  }

  it.each([
    ['bullets and blanks', '- Faster start\n*  Fix crash\n\n-dash', ['Faster start', 'Fix crash', '-dash']],
    ['an indented bullet', '  - item', ['- item']],
    ['CRLF line ends', '- Faster start\r\n* Fix crash\r\n', ['Faster start', 'Fix crash']],
    ['no notes', null, []],
    ['no info', undefined, []],
  ])('of %s', (_, notes, lines) => {
    expect(notesOf(notes)).toEqual(lines)
  })
})
