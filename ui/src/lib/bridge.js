// The page's only way to the native side: the global that the shell injects into its own page.
// `invoke` hands back the shell's promise unchanged, so a failure arrives as exactly the value the
// native side sent (an AppError object or a plain text).

function shellBridge() {
  const bridge = globalThis.__KORVANE__
  if (!bridge) throw new Error('not running inside the Korvane shell')
  return bridge
}

export function invoke(cmd, args = {}) {
  let bridge
  try {
    bridge = shellBridge()
  } catch (err) {
    return Promise.reject(err)
  }
  return bridge.invoke(cmd, args)
}

// Subscribes `handler` to the native event `event`; resolves with the function that ends the
// subscription. Outside the shell it rejects, so callers can skip the subscription.
export async function listen(event, handler) {
  return shellBridge().listen(event, handler)
}

// The first characters of a text that the shell carried beside a reply, read without joining the
// whole: {text, length}, `text` holding at least `chars` characters (all of them when the whole is
// shorter) and `length` being the length of the whole. Null when `record[key]` is a plain value.
export function carriedHead(record, key, chars) {
  const get = record && typeof record === 'object' ? Object.getOwnPropertyDescriptor(record, key)?.get : undefined
  return typeof get?.head === 'function' ? get.head(chars) : null
}
