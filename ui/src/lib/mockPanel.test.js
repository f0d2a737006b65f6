import { afterEach, describe, expect, it, vi } from 'vitest'
import { throttledDraw } from './mockPanel.js'

describe('traffic drawing', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  // Each row: requests at these times (ms), then the times at which a draw ran.
  it.each([
    { name: 'a lone record draws at once', requests: [0], draws: [0] },
    { name: 'a burst draws once at once and once when the interval is over', requests: [0, 1, 2, 50, 99], draws: [0, 100] },
    { name: 'records an interval apart each draw at once', requests: [0, 100, 250], draws: [0, 100, 250] },
    { name: 'a steady flood draws once per interval', requests: Array.from({ length: 50 }, (_, i) => i * 10), draws: [0, 100, 200, 300, 400, 500] },
  ])('$name', ({ requests, draws }) => {
    vi.useFakeTimers({ now: 0 })
    const drawn = []
    const draw = throttledDraw(() => drawn.push(Date.now()), 100)
    let clock = 0
    for (const at of requests) {
      vi.advanceTimersByTime(at - clock)
      clock = at
      draw.request()
    }
    vi.advanceTimersByTime(1_000)
    expect(drawn).toEqual(draws)
  })

  it('draws at once when asked, and a cancelled draw never runs', () => {
    vi.useFakeTimers({ now: 0 })
    let count = 0
    const draw = throttledDraw(() => {
      count += 1
    }, 100)
    draw.request()
    draw.request()
    draw.now()
    expect(count).toBe(2)
    draw.request()
    draw.cancel()
    vi.advanceTimersByTime(1_000)
    expect(count).toBe(2)
  })
})
