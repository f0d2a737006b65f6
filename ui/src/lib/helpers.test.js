import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { jsonCopy, newSendId } from './ids.js'
import { activePrompt, confirmAction, openPrompt, resolvePrompt } from './prompt.js'
import {
  loadGlobals,
  readCollapsed,
  readPanelSize,
  readSnippetFormat,
  storageKeys,
  writeStorage,
} from './storage.js'
import { applyTheme, readTheme } from './theme.js'
import {
  describeVariable,
  makeLookup,
  makeVariable,
  previewVariables,
  variableKind,
  variableSegments,
  variableText,
} from './variables.js'
import { installDocument, installStorage, uninstall } from '../test/fakeShell.js'

afterEach(uninstall)

describe('theme', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['Dark', 'system'],
    ['', 'system'],
    [undefined, 'system'],
  ])('a stored %j reads as %s', (stored, choice) => {
    installStorage(stored === undefined ? {} : { 'korvane.theme': stored })
    expect(readTheme()).toBe(choice)
  })

  it('reads "system" when storage refuses access', () => {
    globalThis.localStorage = {
      getItem: () => {
        throw new Error('denied')
      },
    }
    expect(readTheme()).toBe('system')
  })

  it.each([
    ['dark', 'dark'],
    ['light', 'light'],
    ['system', null],
  ])('applying %s stores it and sets data-theme to %j', (choice, attribute) => {
    const storage = installStorage()
    const attributes = installDocument()
    attributes.set('data-theme', 'light')
    applyTheme(choice)
    expect(storage.get('korvane.theme')).toBe(choice)
    expect(attributes.has('data-theme') ? attributes.get('data-theme') : null).toBe(attribute)
  })
})

describe('prompt slot', () => {
  it('fills the slot and answers the caller when resolved, emptying the slot first', async () => {
    const answer = openPrompt({ kind: 'text', title: 'Rename' })
    expect(activePrompt.value.spec).toEqual({ kind: 'text', title: 'Rename' })
    let slotWhenAnswered
    const seen = answer.then((value) => {
      slotWhenAnswered = activePrompt.value
      return value
    })
    resolvePrompt('new name')
    await expect(seen).resolves.toBe('new name')
    expect(slotWhenAnswered).toBeNull()
  })

  it('does nothing when resolved with the slot empty', () => {
    expect(activePrompt.value).toBeNull()
    expect(() => resolvePrompt(true)).not.toThrow()
  })

  it('asks a danger confirmation with the given texts', async () => {
    const asked = confirmAction('Delete?', 'It goes for good.', 'Delete')
    expect(activePrompt.value.spec).toEqual({
      kind: 'confirm',
      title: 'Delete?',
      message: 'It goes for good.',
      confirm: 'Delete',
      danger: true,
    })
    resolvePrompt(true)
    await expect(asked).resolves.toBe(true)
  })

  it.each([
    ['Cancel, the close button or Escape', null],
    ['a text answer', 'yes'],
    ['a truthy number', 1],
  ])('confirmAction answered by %s gives false', async (_, answer) => {
    const asked = confirmAction('Delete?', 'm', 'Delete')
    resolvePrompt(answer)
    await expect(asked).resolves.toBe(false)
  })
})

describe('variable values', () => {
  it.each([
    ['s3cret', 'plain', 's3cret'],
    [{ keychain: 'api/token' }, 'keychain', 'api/token'],
  ])('%j is of kind %s with text %s', (value, kind, text) => {
    expect(variableKind(value)).toBe(kind)
    expect(variableText(value)).toBe(text)
    expect(makeVariable(kind, text)).toEqual(value)
  })
})

describe('lookup', () => {
  const lookup = makeLookup({ a: 'global', g: 'only global' }, { a: 'collection', c: 'c' }, { a: 'env', e: 'e' }, {
    a: 'runtime',
    e: null,
  })

  it.each([
    ['a', 'runtime'],
    ['e', 'e'],
    ['c', 'c'],
    ['g', 'only global'],
    ['missing', undefined],
  ])('%s finds %j', (name, value) => {
    expect(lookup(name)).toBe(value)
  })

  it('skips absent scopes', () => {
    const partial = makeLookup({ a: 'global' }, { b: 'collection' })
    expect([partial('a'), partial('b'), partial('c')]).toEqual(['global', 'collection', undefined])
  })
})

describe('variable grammar', () => {
  const lookup = makeLookup({ host: 'api.test', empty: '', secret: { keychain: 'k/secret' } }, {})

  it.each([
    ['{{host}}/x', 'api.test/x', []],
    ['{{ host }}', 'api.test', []],
    ['{{a}}/{{a}}', '{{a}}/{{a}}', ['a', 'a']],
    ['{{secret}}', '\u2022\u2022\u2022\u2022', []],
    ['{{}}', '{{}}', []],
    ['{{{host}}}', '{api.test}', []],
    ['{{empty}}!', '!', []],
    ['no refs', 'no refs', []],
  ])('preview of %j', (text, out, missing) => {
    expect(previewVariables(text, lookup)).toEqual({ text: out, missing })
  })

  it('does not expand a reference inside an inserted value', () => {
    const nested = makeLookup({ a: '{{b}}', b: 'x' }, {})
    expect(previewVariables('{{a}}', nested).text).toBe('{{b}}')
  })

  it.each([
    ['', [['', 'plain']]],
    ['{{host}}', [['{{host}}', 'variable']]],
    ['{{nope}}', [['{{nope}}', 'missing']]],
    [
      'https://{{ host }}/{{nope}}?q',
      [
        ['https://', 'plain'],
        ['{{ host }}', 'variable'],
        ['/', 'plain'],
        ['{{nope}}', 'missing'],
        ['?q', 'plain'],
      ],
    ],
    ['{{{host}}}', [['{', 'plain'], ['{{host}}', 'variable'], ['}', 'plain']]],
  ])('segments of %j', (text, segments) => {
    const got = variableSegments(text, lookup)
    expect(got.map((segment) => [segment.text, segment.kind])).toEqual(segments)
    expect(got.map((segment) => segment.text).join('')).toBe(text)
  })

  it.each([
    ['host', 'host = api.test'],
    ['empty', 'empty = "" (empty)'],
    ['secret', 'secret = \u2022\u2022\u2022\u2022 (keychain)'],
    ['nope', 'nope is not defined'],
  ])('description of %s', (name, text) => {
    expect(describeVariable(name, lookup)).toBe(text)
  })

  it('a null runtime value does not hide the environment value', () => {
    const shadowed = makeLookup({}, {}, { token: 'env-token' }, { token: null })
    expect(previewVariables('{{token}}', shadowed).text).toBe('env-token')
  })
})

describe('jsonCopy', () => {
  it('is deep and drops what JSON cannot hold', () => {
    const source = { a: { b: [1, undefined, () => 1] }, f: () => 1, u: undefined }
    const copy = jsonCopy(source)
    expect(copy).toEqual({ a: { b: [1, null, null] } })
    expect(Object.keys(copy)).toEqual(['a'])
    copy.a.b.push(2)
    expect(source.a.b).toHaveLength(3)
  })
})

describe('newSendId', () => {
  afterEach(() => vi.unstubAllGlobals())

  it('uses the random UUID facility when present', () => {
    vi.stubGlobal('crypto', { randomUUID: () => 'uuid-1' })
    expect(newSendId()).toBe('uuid-1')
  })

  it('makes distinct ids in the same millisecond without it', () => {
    vi.stubGlobal('crypto', {})
    vi.spyOn(Date, 'now').mockReturnValue(1700000000000)
    const ids = [newSendId(), newSendId(), newSendId()]
    expect(new Set(ids).size).toBe(3)
    for (const id of ids) expect(id).toMatch(/^send-1700000000000-\d+$/)
    vi.restoreAllMocks()
  })
})

describe('local storage keys', () => {
  beforeEach(() => installStorage())

  it('names every key under "korvane."', () => {
    expect(storageKeys.lastCollection('/w')).toBe('korvane.lastCollection:/w')
    expect(storageKeys.collapsed('/w/c')).toBe('korvane.collapsed:/w/c')
    expect([storageKeys.theme, storageKeys.globals, storageKeys.lastRoot, storageKeys.snippetFormat]).toEqual([
      'korvane.theme',
      'korvane.globals',
      'korvane.lastRoot',
      'korvane.snippetFormat',
    ])
    expect([storageKeys.panelSidebar, storageKeys.panelResponse]).toEqual(['korvane.panel.sidebar', 'korvane.panel.response'])
  })

  it.each([
    [undefined, {}],
    ['{"a":"1","k":{"keychain":"x"}}', { a: '1', k: { keychain: 'x' } }],
    ['not json', {}],
    ['[1,2]', {}],
  ])('globals stored as %j read as %j', (text, globals) => {
    if (text !== undefined) writeStorage('korvane.globals', text)
    expect(loadGlobals()).toEqual(globals)
  })

  it.each([
    [undefined, []],
    ['["a","a/b",3]', ['a', 'a/b']],
    ['{"a":1}', []],
    ['oops', []],
  ])('collapsed folders stored as %j read as %j', (text, paths) => {
    if (text !== undefined) writeStorage('korvane.collapsed:/c', text)
    expect(readCollapsed('/c')).toEqual(paths)
  })

  it.each([
    [undefined, 'curl'],
    ['python', 'python'],
    ['ruby', 'curl'],
  ])('snippet format %j reads as %s', (text, format) => {
    if (text !== undefined) writeStorage('korvane.snippetFormat', text)
    expect(readSnippetFormat()).toBe(format)
  })

  it.each([
    [undefined, 260],
    ['320', 320],
    ['0', 260],
    ['-5', 260],
    ['wide', 260],
    ['Infinity', 260],
  ])('panel size %j reads as %d', (text, size) => {
    if (text !== undefined) writeStorage('korvane.panel.sidebar', text)
    expect(readPanelSize(storageKeys.panelSidebar)).toBe(size)
  })
})
