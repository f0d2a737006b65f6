// The mock rules' text fields: latency ("200" or "100-300") and chaos (percent of 5xx answers).

export function parseLatency(text) {
  const value = String(text ?? '').trim()
  if (value === '') return null
  const range = /^(\d+)\s*-\s*(\d+)$/.exec(value)
  if (range) {
    const min = Number(range[1])
    const max = Number(range[2])
    if (min > max) throw new Error('Latency range must go from low to high')
    return { min, max }
  }
  if (/^\d+$/.test(value)) return Number(value)
  throw new Error('Latency must be a number of milliseconds or a range like 100-300')
}

export function formatLatency(value) {
  if (value === null || value === undefined) return ''
  if (typeof value === 'number') return String(value)
  return `${value.min}-${value.max}`
}

export function parseChaos(text) {
  const value = String(text ?? '').trim()
  if (value === '') return null
  const number = Number(value)
  if (!Number.isInteger(number) || number < 0 || number > 100) throw new Error('Chaos must be a whole number from 0 to 100')
  return number
}
