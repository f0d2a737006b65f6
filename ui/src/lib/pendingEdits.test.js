import { afterEach, describe, expect, it } from 'vitest'
import { flushEdits, heldEdits, holdEdit, releaseEdit } from './pendingEdits.js'

describe('held edits', () => {
  afterEach(() => flushEdits())

  it('reports every held edit once when flushed, in the order held', () => {
    const seen = []
    const first = () => {
      releaseEdit(first)
      seen.push('first')
    }
    const second = () => {
      releaseEdit(second)
      seen.push('second')
    }
    holdEdit(first)
    holdEdit(second)
    holdEdit(first)
    expect(heldEdits()).toBe(2)
    flushEdits()
    flushEdits()
    expect(seen).toEqual(['first', 'second'])
    expect(heldEdits()).toBe(0)
  })

  it('forgets an edit released before the flush', () => {
    const seen = []
    const report = () => seen.push('reported')
    holdEdit(report)
    releaseEdit(report)
    flushEdits()
    expect(seen).toEqual([])
  })
})
