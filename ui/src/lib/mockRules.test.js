import { describe, expect, it } from 'vitest'
import { formatLatency, parseChaos, parseLatency } from './mockRules.js'

describe('mock rule fields', () => {
  it.each([
    ['', null],
    ['  ', null],
    ['200', 200],
    ['100 - 300', { min: 100, max: 300 }],
    ['100-100', { min: 100, max: 100 }],
  ])('latency %j', (text, value) => expect(parseLatency(text)).toEqual(value))
  it('refuses bad latencies', () => {
    expect(() => parseLatency('300-100')).toThrow('Latency range must go from low to high')
    expect(() => parseLatency('-5')).toThrow('Latency must be a number of milliseconds or a range like 100-300')
    expect(() => parseLatency('1.5')).toThrow('Latency must be a number of milliseconds or a range like 100-300')
  })
  it('formats what it parses', () => {
    expect(formatLatency({ min: 100, max: 300 })).toBe('100-300')
    expect(formatLatency(250)).toBe('250')
    expect(formatLatency(null)).toBe('')
  })
  it('chaos', () => {
    expect(parseChaos('')).toBe(null)
    expect(parseChaos('1e1')).toBe(10)
    expect(parseChaos('0x10')).toBe(16)
    expect(() => parseChaos('101')).toThrow('Chaos must be a whole number from 0 to 100')
    expect(() => parseChaos('2.5')).toThrow('Chaos must be a whole number from 0 to 100')
  })
})
