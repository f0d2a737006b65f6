#pragma once
// What other commands ask of the running mock server: the collection watcher reloads it after
// changes, and deleting a collection stops it first.
#include <string>

#include "app_fwd.hpp"

namespace korvane::desktop::commands {

// Rebuilds the running server's snapshot from disk; emits "mock:reloaded" or "mock:reload-error".
// Callable from a plain thread; nothing happens when no server runs.
void reload_mock(AppState& state, AppHandle& app);

// Stops the running server when it serves the collection at `root` (any server when `root` is
// empty); nothing happens otherwise.
void stop_mock_for(AppState& state, const std::string& root);

}  // namespace korvane::desktop::commands
