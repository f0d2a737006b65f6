// Edits of large documents that their editor has not yet reported to its binding. Turning a
// megabyte of text into a string, and the string into a stored body, at every key would stall
// typing, so such an editor reports its text when typing pauses; whatever reads a draft first
// (save, send, a dialog) asks for every held edit at once.
const held = new Set()

export function holdEdit(report) {
  held.add(report)
}

export function releaseEdit(report) {
  held.delete(report)
}

export function flushEdits() {
  for (const report of [...held]) report()
}

export function heldEdits() {
  return held.size
}
