/*
 * Carries out other commands' requests of the running mock server under the state's mock lock.
 * reload_mock rebuilds the server and reports the outcome to the page. stop_mock_for drops the
 * server together with its event forwarding.
 */
#include "mock_hooks.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "app_handle.hpp"
#include "mock/running.hpp"
#include "mock_forward.hpp"
#include "state.hpp"

namespace korvane::desktop::commands {

void reload_mock(AppState& state, AppHandle& app) {
  std::unique_lock slot(state.mock.lock);
  if (!state.mock.handle) return;
  const std::uint64_t session_id = state.mock.handle->session_id();
  auto reloaded = state.mock.handle->reload();
  std::optional<std::string> upstream;
  if (reloaded) upstream = state.mock.handle->upstream();
  // The slot is released before emitting, so the page's handling never waits on the mock lock; the
  // payload uses only values read while the lock was held.
  slot.unlock();

  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["sessionId"] = session_id;
  try {
    if (reloaded) {
      payload["upstream"] = upstream ? nlohmann::ordered_json(*upstream) : nlohmann::ordered_json(nullptr);
      app.emit("mock:reloaded", payload);
    } else {
      payload["error"] = reloaded.error().to_json();
      app.emit("mock:reload-error", payload);
    }
  } catch (...) {
    // A failure to emit is ignored.
  }
}

// Deleting a collection stops the running server whatever collection it serves.
void stop_mock_for(AppState& state, const std::string&) {
  std::lock_guard slot(state.mock.lock);
  drop_running_mock(state);
}

}  // namespace korvane::desktop::commands
