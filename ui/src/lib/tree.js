// The request tree's own rules: which entries a filter lists, and folder names typed by the user.
export const treeMethods = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS']

export function filterEntries(entries, text, method) {
  const query = text.trim().toLowerCase()
  return entries.filter(
    (entry) =>
      (!method || entry.request.method === method) &&
      (!query || entry.path.toLowerCase().includes(query) || String(entry.request.name ?? '').toLowerCase().includes(query)),
  )
}

// The same filter over a fixed entry list, for typing: paths and names are lower-cased once, and a
// query that contains the previous one (with the same method) only re-tests what was listed
// before. It gives the positions of the listed entries, in order.
export function entryFilter(entries) {
  const paths = entries.map((entry) => entry.path.toLowerCase())
  const names = entries.map((entry) => String(entry.request.name ?? '').toLowerCase())
  const methods = entries.map((entry) => entry.request.method)
  const all = entries.map((_, i) => i)
  let last = null
  return (text, method) => {
    const query = text.trim().toLowerCase()
    if (last && last.method === method && last.query === query) return last.listed
    const from = last && last.method === method && query.includes(last.query) ? last.listed : all
    const listed = from.filter(
      (i) => (!method || methods[i] === method) && (!query || paths[i].includes(query) || names[i].includes(query)),
    )
    last = { query, method, listed }
    return listed
  }
}

export function normalizeFolderName(text) {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9/]+/g, '-')
    .replace(/\/+/g, '/')
    .replace(/(^|\/)-+/g, '$1')
    .replace(/-+(\/|$)/g, '$1')
    .replace(/^\/+|\/+$/g, '')
}

export function menuPosition(x, y, width, height) {
  return { left: Math.min(x, width - 200), top: Math.min(y, height - 170) }
}
