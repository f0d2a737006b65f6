// The one way a store action runs under the activity label.
import { errorText } from '../../lib/api.js'

// The label shows while `run` runs and a failure becomes the error banner; the result says whether it
// succeeded. `rethrow` passes the failure on, for a dialog that stays open on it; `keepNotice` leaves
// the last notice standing.
export async function runActivity(store, label, run, { rethrow = false, keepNotice = false } = {}) {
  store.beginActivity(label, keepNotice)
  try {
    await run()
    return true
  } catch (failure) {
    store.error = errorText(failure)
    if (rethrow) throw failure
    return false
  } finally {
    store.endActivity()
  }
}
