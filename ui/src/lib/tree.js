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
