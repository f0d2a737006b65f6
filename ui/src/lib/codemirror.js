// The code-editor setup shared by every editing surface and the response viewer: exactly the
// behaviours they need, nothing from a bundled default set.
import { Annotation, EditorState, Compartment } from '@codemirror/state'
import {
  EditorView, keymap, placeholder as placeholderExt, lineNumbers, ViewPlugin, Decoration, MatchDecorator, hoverTooltip,
} from '@codemirror/view'
import { history, historyKeymap, defaultKeymap } from '@codemirror/commands'
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language'
import { json } from '@codemirror/lang-json'
import { javascript } from '@codemirror/lang-javascript'
import { search } from '@codemirror/search'
import { tags } from '@lezer/highlight'
import { describeVariable } from './variables.js'

export { Annotation, EditorState, EditorView, Compartment }

export const syntaxColors = HighlightStyle.define([
  { tag: tags.propertyName, color: 'var(--syntax-key)' },
  { tag: tags.string, color: 'var(--syntax-string)' },
  { tag: tags.number, color: 'var(--syntax-number)' },
  { tag: [tags.bool, tags.null], color: 'var(--syntax-literal)' },
  { tag: tags.keyword, color: 'var(--syntax-keyword)' },
  { tag: [tags.comment, tags.lineComment, tags.blockComment], color: 'var(--syntax-comment)', fontStyle: 'italic' },
])

export const editorTheme = EditorView.theme({
  '&': { backgroundColor: 'transparent', color: 'var(--text)', fontSize: '12px' },
  '&.cm-focused': { outline: 'none' },
  '.cm-scroller': { fontFamily: 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace' },
  '.cm-gutters': { backgroundColor: 'transparent', color: 'var(--muted)', border: 'none', paddingLeft: '8px' },
  '.cm-placeholder': { color: 'var(--muted)' },
  '.cm-tooltip': {
    padding: '5px 9px', border: '1px solid var(--border-strong)', borderRadius: '6px', backgroundColor: 'var(--surface)',
    color: 'var(--text)', boxShadow: '0 6px 18px var(--shadow)', fontSize: '11px',
  },
  '.cm-panels': { display: 'none' },
  '.cm-searchMatch': { backgroundColor: 'rgba(255, 213, 79, 0.28)' },
  '.cm-searchMatch.cm-searchMatch-selected': { backgroundColor: '#ffd54f', color: '#1f2328' },
})

const editingMetrics = EditorView.theme({
  '.cm-content': { padding: '11px 0', lineHeight: '1.55' },
  '.cm-line': { padding: '0 11px' },
})

const viewerMetrics = EditorView.theme({
  '.cm-content': { padding: '14px 0', lineHeight: '1.6' },
  '.cm-line': { padding: '0 16px 0 8px' },
})

export function looksLikeJson(text) {
  const match = /\S/.exec(text)
  return match !== null && (match[0] === '[' || match[0] === '{')
}

// The same test on an editor document, reading only as far as its first mark.
export function docLooksLikeJson(doc) {
  for (const chunk of doc.iter()) {
    const match = /\S/.exec(chunk)
    if (match !== null) return match[0] === '[' || match[0] === '{'
  }
  return false
}

export function languageFor(language, text) {
  if (language === 'javascript') return javascript()
  return jsonLanguage(looksLikeJson(text))
}

export function jsonLanguage(on) {
  return on ? json() : []
}

export function editorExtensions({ placeholder, ariaLabel } = {}) {
  // Mod-Enter belongs to the window's send shortcut.
  const keys = defaultKeymap.filter((binding) => binding.key !== 'Mod-Enter')
  const list = [
    history(),
    keymap.of([...historyKeymap, ...keys]),
    EditorView.lineWrapping,
    editorTheme,
    editingMetrics,
    syntaxHighlighting(syntaxColors),
  ]
  if (placeholder) list.push(placeholderExt(placeholder))
  if (ariaLabel) list.push(EditorView.contentAttributes.of({ 'aria-label': ariaLabel }))
  return list
}

export function viewerExtensions(isJson) {
  return [
    EditorState.readOnly.of(true),
    EditorView.editable.of(false),
    EditorView.lineWrapping,
    lineNumbers(),
    editorTheme,
    viewerMetrics,
    syntaxHighlighting(syntaxColors),
    search({
      createPanel: () => ({ dom: document.createElement('span') }),
      scrollToMatch: (range) => EditorView.scrollIntoView(range, { y: 'center' }),
    }),
    isJson ? json() : [],
  ]
}

const referencePattern = /\{\{\s*([^{}]+?)\s*\}\}/g

export function variableExtensions(lookup) {
  if (typeof lookup !== 'function') return []
  const known = Decoration.mark({ class: 'syntax-variable' })
  const missing = Decoration.mark({ class: 'syntax-missing' })
  const found = (name) => {
    const value = lookup(name)
    return value !== null && value !== undefined
  }
  const decorator = new MatchDecorator({
    regexp: referencePattern,
    decoration: (match) => (found(match[1]) ? known : missing),
  })
  const marks = ViewPlugin.fromClass(
    class {
      constructor(view) {
        this.decorations = decorator.createDeco(view)
      }
      update(update) {
        this.decorations = decorator.updateDeco(update, this.decorations)
      }
    },
    { decorations: (plugin) => plugin.decorations },
  )
  const hover = hoverTooltip((view, pos) => {
    const line = view.state.doc.lineAt(pos)
    for (const match of line.text.matchAll(referencePattern)) {
      const from = line.from + match.index
      const to = from + match[0].length
      if (pos >= from && pos <= to) {
        return {
          pos: from,
          end: to,
          above: false,
          create: () => {
            const dom = document.createElement('div')
            // Outside text goes in as text, never as markup.
            dom.textContent = describeVariable(match[1], lookup)
            return { dom }
          },
        }
      }
    }
    return null
  })
  return [marks, hover]
}
