// The work area's two resizable panels: the sidebar's width and the response panel's height, each
// kept within its bounds for the current window, dragged with the pointer or stepped with keys,
// and stored once a change is done.
import { ref } from 'vue'
import { readPanelSize, writePanelSize, storageKeys } from '../lib/storage.js'
import { clampSize, panelBounds } from '../lib/window.js'

const keySteps = { sidebar: { ArrowLeft: -16, ArrowRight: 16 }, response: { ArrowUp: 16, ArrowDown: -16 } }

export function usePanels() {
  // Filled by the template: the elements whose size bounds the panels.
  const workspaceElement = ref(null)
  const mainPaneElement = ref(null)
  const sidebarWidth = ref(readPanelSize(storageKeys.panelSidebar))
  const responseHeight = ref(readPanelSize(storageKeys.panelResponse))
  const sizeOf = (name) => (name === 'sidebar' ? sidebarWidth : responseHeight)
  let dragEnd = null

  function currentBounds(name) {
    if (name === 'sidebar') return panelBounds('sidebar', workspaceElement.value?.clientWidth || null)
    return panelBounds('response', mainPaneElement.value?.clientHeight || null)
  }
  function setPanel(name, value, store) {
    const size = clampSize(value, currentBounds(name))
    sizeOf(name).value = size
    if (store) writePanelSize(name === 'sidebar' ? storageKeys.panelSidebar : storageKeys.panelResponse, size)
  }

  return {
    workspaceElement,
    mainPaneElement,
    sidebarWidth,
    responseHeight,
    currentBounds,
    reclamp() {
      setPanel('sidebar', sidebarWidth.value, false)
      setPanel('response', responseHeight.value, false)
    },
    startDrag(name, event) {
      event.preventDefault()
      event.currentTarget.focus()
      dragEnd?.()
      const vertical = name === 'response'
      const start = vertical ? event.clientY : event.clientX
      const startSize = sizeOf(name).value
      document.body.classList.add('resizing-panels')
      const move = (e) => {
        const travel = (vertical ? e.clientY : e.clientX) - start
        setPanel(name, vertical ? startSize - travel : startSize + travel, false)
      }
      const end = () => {
        window.removeEventListener('pointermove', move)
        window.removeEventListener('pointerup', end)
        document.body.classList.remove('resizing-panels')
        dragEnd = null
        setPanel(name, sizeOf(name).value, true)
      }
      window.addEventListener('pointermove', move)
      window.addEventListener('pointerup', end, { once: true })
      dragEnd = end
    },
    panelKey(name, event) {
      const current = sizeOf(name).value
      const bounds = currentBounds(name)
      const steps = keySteps[name]
      let next
      if (event.key in steps) next = current + steps[event.key]
      else if (event.key === 'Home') next = bounds.min
      else if (event.key === 'End') next = bounds.max
      else return
      event.preventDefault()
      setPanel(name, next, true)
    },
    // Ends a drag still running, as the window goes.
    stopDrag() {
      dragEnd?.()
    },
  }
}
