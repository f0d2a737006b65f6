// The hover explanation of a {{name}} in a one-line field. One tooltip element serves the page.
import { describeVariable } from './variables.js'

let tooltip = null

function tooltipElement() {
  if (!tooltip) {
    tooltip = document.createElement('div')
    tooltip.className = 'variable-tooltip'
    tooltip.hidden = true
    document.body.appendChild(tooltip)
  }
  return tooltip
}

function hide(state) {
  state.last = null
  if (tooltip) tooltip.hidden = true
}

const single = /^\{\{\s*([^{}]+?)\s*\}\}$/

function onMove(field, state, event) {
  if (typeof state.lookup !== 'function') return
  const mirror = field.parentElement?.querySelector('.mirror')
  if (!mirror) return
  const fieldEvents = field.style.pointerEvents
  const mirrorEvents = mirror.style.pointerEvents
  field.style.pointerEvents = 'none'
  mirror.style.pointerEvents = 'auto'
  const hit = document.elementFromPoint(event.clientX, event.clientY)
  field.style.pointerEvents = fieldEvents
  mirror.style.pointerEvents = mirrorEvents
  const segment =
    hit && mirror.contains(hit) && hit !== mirror && (hit.classList.contains('syntax-variable') || hit.classList.contains('syntax-missing'))
      ? hit
      : null
  if (segment === state.last && segment) return
  const match = segment ? single.exec(segment.textContent) : null
  if (!match) {
    hide(state)
    return
  }
  state.last = segment
  const element = tooltipElement()
  // Variable values are outside text: set as text, never as markup.
  element.textContent = describeVariable(match[1], state.lookup)
  element.hidden = false
  const box = segment.getBoundingClientRect()
  const left = Math.max(8, Math.min(box.left, window.innerWidth - element.offsetWidth - 8))
  element.style.left = `${left}px`
  element.style.top = `${box.bottom + 6}px`
}

export const variableTooltip = {
  mounted(field, binding) {
    const state = { lookup: binding.value, last: null }
    state.move = (event) => onMove(field, state, event)
    state.leave = () => hide(state)
    field.__variableTooltip = state
    field.addEventListener('mousemove', state.move)
    field.addEventListener('mouseleave', state.leave)
    field.addEventListener('input', state.leave)
  },
  updated(field, binding) {
    if (field.__variableTooltip) field.__variableTooltip.lookup = binding.value
  },
  unmounted(field) {
    const state = field.__variableTooltip
    if (!state) return
    field.removeEventListener('mousemove', state.move)
    field.removeEventListener('mouseleave', state.leave)
    field.removeEventListener('input', state.leave)
    hide(state)
    delete field.__variableTooltip
  },
}
