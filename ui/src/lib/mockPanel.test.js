import { afterEach, describe, expect, it, vi } from 'vitest'
import { batchedTaker, throttledDraw, whenNear } from './mockPanel.js'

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
    const draw = throttledDraw(() => drawn.push(Date.now()), 100, (done) => done())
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
    }, 100, (done) => done())
    draw.request()
    draw.request()
    draw.now()
    expect(count).toBe(2)
    draw.request()
    draw.cancel()
    vi.advanceTimersByTime(1_000)
    expect(count).toBe(2)
  })

  it('once a draw is known to take long, spaces the next ones by ten times that', () => {
    vi.useFakeTimers({ now: 0 })
    const drawn = []
    // Each draw takes 30 ms until it is painted.
    const draw = throttledDraw(() => drawn.push(Date.now()), 100, (done) => setTimeout(done, 30))
    for (let at = 0; at < 1_000; at += 10) {
      draw.request()
      vi.advanceTimersByTime(10)
    }
    // The draw at 100 ms was due before the first one had been painted.
    expect(drawn).toEqual([0, 100, 400, 700, 1000])
  })
})

describe('mock events taken in one task', () => {
  it('reach the store as one list, in order, once the task is over', async () => {
    const batches = []
    const take = batchedTaker((batch) => batches.push(batch))
    take(1)
    take(2)
    take(3)
    expect(batches).toEqual([])
    await Promise.resolve()
    take(4)
    await Promise.resolve()
    expect(batches).toEqual([[1, 2, 3], [4]])
  })
})

describe('rows drawn as the list is scrolled', () => {
  // An observer whose one element is near the view or not, as the test says; it tells each newly
  // observed element's state at once, as the page's does.
  class FakeObserver {
    static last = null
    constructor(callback, options) {
      this.callback = callback
      this.options = options
      this.watched = new Set()
      FakeObserver.last = this
    }
    observe(element) {
      this.watched.add(element)
      this.callback([{ target: element, isIntersecting: element.near }])
    }
    unobserve(element) {
      this.watched.delete(element)
    }
    disconnect() {
      this.watched.clear()
    }
  }

  afterEach(() => {
    vi.useRealTimers()
  })

  it('asks for more while the end stays near, when asked to look again, and when scrolled near; stops when there is no more', () => {
    vi.useFakeTimers()
    const end = { near: true }
    let rows = 40
    const near = whenNear(end, () => (rows < 200 ? ((rows += 40), true) : false), { Observer: FakeObserver })
    expect(FakeObserver.last.options).toEqual({ rootMargin: '400px' })
    // A tall view: each new look finds the end still near, until every row is drawn.
    vi.runAllTimers()
    expect(rows).toBe(200)

    rows = 40
    end.near = false
    near.look()
    vi.runAllTimers()
    expect(rows).toBe(40)
    // The rows before it changed and the end stayed in view: asked again, it takes a step.
    end.near = true
    near.look()
    end.near = false
    vi.runAllTimers()
    expect(rows).toBe(80)
    rows = 40
    // Scrolled down: the end comes near once, one step more.
    FakeObserver.last.callback([{ target: end, isIntersecting: true }])
    end.near = false
    vi.runAllTimers()
    expect(rows).toBe(80)

    near.stop()
    FakeObserver.last.callback([{ target: end, isIntersecting: true }])
    near.look()
    expect(rows).toBe(80)
  })

  it('cannot tell without an observer', () => {
    expect(whenNear({}, () => true, { Observer: undefined })).toBe(null)
  })
})
