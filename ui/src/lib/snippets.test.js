import { describe, expect, it } from 'vitest'
import { blankRequest } from './requests.js'
import { buildSnippet, prepareSnippetRequest, pythonLiteral, shellQuote, urlWithParams } from './snippets.js'

const req = (over) => ({ ...blankRequest(), ...over })
const vars = { base: 'https://api.test', token: 'abc', secret: { keychain: 'korvane/x' } }
const lookup = (name) => vars[name]
const none = () => undefined

describe('snippet texts', () => {
  it('GET with an unknown variable and an encoded parameter has no body line', () => {
    const text = buildSnippet('curl', req({ url: '{{base}}/users', params: { q: 'a b' } }), none)
    expect(text).toBe("curl -X GET '{{base}}/users?q=a%20b'")
  })

  it('a quote in a parameter is shell-escaped for curl and left alone elsewhere', () => {
    const request = req({ url: 'http://h/x', params: { q: "it's" } })
    expect(buildSnippet('curl', request, none)).toBe("curl -X GET 'http://h/x?q=it'\\''s'")
    expect(buildSnippet('fetch', request, none)).toContain('fetch("http://h/x?q=it\'s", {')
    expect(buildSnippet('python', request, none)).toContain('params={"q": "it\'s"},')
  })

  it('keychain references stay as written in every format', () => {
    const request = req({ url: '{{base}}/a', headers: { 'X-Key': '{{secret}}' } })
    for (const format of ['curl', 'fetch', 'python']) {
      const text = buildSnippet(format, request, lookup)
      expect(text).toContain('{{secret}}')
      expect(text).toContain('https://api.test/a')
      expect(text).not.toContain('korvane/x')
    }
  })

  it('collection bearer auth applies to a request without auth', () => {
    const prepared = prepareSnippetRequest(req({ url: 'http://h' }), lookup, { type: 'bearer', token: '{{token}}' })
    expect(prepared.headers).toEqual([['Authorization', 'Bearer abc']])
  })

  it('an api key in the query goes to the URL (curl, fetch) and to params (python)', () => {
    const request = req({ url: 'http://h/p', auth: { type: 'apikey', key: 'k', value: 'v', in: 'query' } })
    expect(buildSnippet('curl', request, none)).toBe("curl -X GET 'http://h/p?k=v'")
    expect(buildSnippet('fetch', request, none)).toContain('"http://h/p?k=v"')
    expect(buildSnippet('python', request, none)).toContain('params={"k": "v"},')
  })

  it.each([
    [{}, [['Content-Type', 'application/json']]],
    [{ 'content-TYPE': 'text/plain' }, [['content-TYPE', 'text/plain']]],
  ])('a JSON body adds a content type unless one exists (%j)', (headers, expected) => {
    const prepared = prepareSnippetRequest(req({ method: 'POST', url: 'http://h', headers, body: { a: 1 } }), none)
    expect(prepared.headers).toEqual(expected)
  })

  it('a raw text body stays text even when it reads as JSON; a stored JSON value is json', () => {
    const text = prepareSnippetRequest(req({ method: 'POST', body_mode: 'raw', body: '{"a":1}' }), none)
    expect(text.body).toEqual({ kind: 'text', text: '{"a":1}' })
    expect(text.headers).toEqual([])
    const value = prepareSnippetRequest(req({ method: 'POST', body_mode: 'raw', body: [1, 2] }), none)
    expect(value.body).toEqual({ kind: 'json', value: [1, 2] })
  })

  it('literal curl values never read local files; only file parts use @', () => {
    const json = buildSnippet('curl', req({ method: 'POST', url: 'http://h', body_mode: 'raw', body: '@/etc/passwd' }), none)
    expect(json).toBe("curl -X POST 'http://h' \\\n  --data-raw '@/etc/passwd'")
    const form = req({
      method: 'POST', url: 'http://h', body_mode: 'formdata',
      form_data: [
        { name: 'f', value: '/tmp/a.png', kind: 'file', content_type: 'image/png' },
        { name: 't', value: '@notes.txt', kind: 'text', content_type: null },
      ],
    })
    const curl = buildSnippet('curl', form, none)
    expect(curl).toContain("-F 'f=@/tmp/a.png'")
    expect(curl).toContain("--form-string 't=@notes.txt'")
    expect(curl).not.toContain('image/png')
    const fetch = buildSnippet('fetch', form, none)
    expect(fetch).toContain('form.append("f", fileInput.files[0]); // /tmp/a.png')
    expect(fetch).toContain('  body: form,')
    const python = buildSnippet('python', form, none)
    expect(python).toContain('    files={"f": open("/tmp/a.png", "rb")},')
    expect(python).toContain('    data={"t": "@notes.txt"},')
  })

  it('a GraphQL body with blank variables carries only the query', () => {
    const prepared = prepareSnippetRequest(req({ method: 'POST', body_mode: 'graphql', body: { query: '{ me }', variables: '  ' } }), none)
    expect(prepared.body).toEqual({ kind: 'json', value: { query: '{ me }' } })
  })

  it('a fetch snippet for GET or HEAD carries no body', () => {
    for (const method of ['GET', 'HEAD']) {
      const text = buildSnippet('fetch', req({ method, url: 'http://h', body: { a: 1 } }), none)
      expect(text).not.toContain('body:')
    }
    expect(buildSnippet('fetch', req({ method: 'POST', url: 'http://h', body: { a: 1 } }), none)).toContain('  body: JSON.stringify({"a":1}),')
  })

  it('writes whole fetch and python snippets', () => {
    const request = req({ method: 'POST', url: 'http://h/u', headers: { A: '1' }, auth: { type: 'basic', username: 'u', password: 'p' }, body_mode: 'urlencoded', body: 'a=1&b=2' })
    expect(buildSnippet('fetch', request, none)).toBe(
      [
        'const response = await fetch("http://h/u", {',
        '  method: "POST",',
        '  headers: {',
        '    "A": "1",',
        '    "Content-Type": "application/x-www-form-urlencoded",',
        '    Authorization: "Basic " + btoa("u:p"),',
        '  },',
        '  body: new URLSearchParams([["a","1"],["b","2"]]).toString(),',
        '});',
        'const data = await response.text();',
        'console.log(response.status, data);',
      ].join('\n'),
    )
    expect(buildSnippet('python', request, none)).toBe(
      [
        'import requests',
        '',
        'response = requests.request("POST", "http://h/u",',
        '    headers={"A": "1", "Content-Type": "application/x-www-form-urlencoded"},',
        '    auth=("u", "p"),',
        '    data={"a": "1", "b": "2"},',
        ')',
        'print(response.status_code, response.text)',
      ].join('\n'),
    )
  })
})

describe('snippet helpers', () => {
  it.each([
    ['http://h', [], 'http://h'],
    ['http://h?x=1', [['a', 'é']], 'http://h?x=1&a=%C3%A9'],
    ['http://h', [['q', "a-_.!~*'()"], ['v', '{{x y}}']], "http://h?q=a-_.!~*'()&v={{x y}}"],
  ])('urlWithParams(%s, %j)', (url, params, expected) => {
    expect(urlWithParams(url, params)).toBe(expected)
  })

  it('quotes for the shell and writes Python literals', () => {
    expect(shellQuote("a'b")).toBe("'a'\\''b'")
    expect(pythonLiteral({ a: [null, true, false, 1.5, 'x'] })).toBe('{"a": [None, True, False, 1.5, "x"]}')
  })
})
