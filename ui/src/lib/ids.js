// A deep copy through JSON: what a record would look like after a trip over the bridge.
export function jsonCopy(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value))
}

let sendCounter = 0

export function newSendId() {
  const uuid = globalThis.crypto?.randomUUID
  if (typeof uuid === 'function') return uuid.call(globalThis.crypto)
  sendCounter += 1
  return `send-${Date.now()}-${sendCounter}`
}
