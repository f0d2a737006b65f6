import { afterEach, describe, expect, it, vi } from 'vitest'
import { carriedHead, invoke, listen } from './bridge.js'

afterEach(() => {
  delete globalThis.__KORVANE__
})

describe('invoke', () => {
  it('sends the command name and arguments unchanged', async () => {
    const shell = { invoke: vi.fn(() => Promise.resolve(null)) }
    globalThis.__KORVANE__ = shell
    const args = { root: '/tmp/c', nested: { a: [1, 2] } }
    await invoke('collection_open', args)
    expect(shell.invoke).toHaveBeenCalledWith('collection_open', args)
  })

  it('sends an empty object when a command takes no arguments', async () => {
    const shell = { invoke: vi.fn(() => Promise.resolve(null)) }
    globalThis.__KORVANE__ = shell
    await invoke('settings_get')
    expect(shell.invoke).toHaveBeenCalledWith('settings_get', {})
  })

  it.each([
    ['an error record', { code: 'io_error', message: 'cannot access /x', detail: null }],
    ['a plain refusal text', 'Command nope not found'],
  ])('rejects with exactly %s', async (_, failure) => {
    globalThis.__KORVANE__ = { invoke: () => Promise.reject(failure) }
    await expect(invoke('nope')).rejects.toBe(failure)
  })

  it('resolves with exactly the result', async () => {
    const result = { ok: 1 }
    globalThis.__KORVANE__ = { invoke: () => Promise.resolve(result) }
    await expect(invoke('settings_get')).resolves.toBe(result)
  })

  it('rejects outside the shell instead of throwing', async () => {
    const call = invoke('settings_get')
    await expect(call).rejects.toThrow('not running inside the Korvane shell')
  })
})

describe('listen', () => {
  it('resolves with the unsubscribe function of the shell', async () => {
    const unlisten = () => {}
    const shell = { listen: vi.fn(() => unlisten) }
    globalThis.__KORVANE__ = shell
    const handler = () => {}
    await expect(listen('mock:event', handler)).resolves.toBe(unlisten)
    expect(shell.listen).toHaveBeenCalledWith('mock:event', handler)
  })

  it('rejects outside the shell so the caller can skip the subscription', async () => {
    await expect(listen('mock:event', () => {})).rejects.toThrow()
  })
})

describe('carriedHead', () => {
  it('asks the getter of a carried key for the head', () => {
    const get = () => 'joined'
    get.head = vi.fn((chars) => ({ text: 'jo', length: 6, chars }))
    const record = {}
    Object.defineProperty(record, 'body', { get, enumerable: true })
    expect(carriedHead(record, 'body', 2)).toEqual({ text: 'jo', length: 6, chars: 2 })
    expect(get.head).toHaveBeenCalledWith(2)
  })

  it.each([
    ['a plain value', { body: 'text' }],
    ['a record without the key', {}],
    ['no record', null],
  ])('is null for %s', (_, record) => {
    expect(carriedHead(record, 'body', 10)).toBe(null)
  })
})
