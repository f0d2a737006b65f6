// The one prompt slot of the page: any store action or component can ask the user a question and
// await the answer; the App shows the prompt dialog while the slot is filled.
import { shallowRef } from 'vue'

export const activePrompt = shallowRef(null)

// A second open replaces the entry; the page never opens one while another is shown.
export function openPrompt(spec) {
  return new Promise((resolve) => {
    activePrompt.value = { spec, resolve }
  })
}

export function resolvePrompt(answer) {
  const entry = activePrompt.value
  if (!entry) return
  activePrompt.value = null
  entry.resolve(answer)
}

export async function confirmAction(title, message, confirm) {
  const answer = await openPrompt({ kind: 'confirm', title, message, confirm, danger: true })
  return answer === true
}
