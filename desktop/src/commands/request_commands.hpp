#pragma once
#include <string>

namespace korvane::desktop {
struct AppState;
}  // namespace korvane::desktop

namespace korvane::desktop::commands {

// Cancels the send running under `send_id`; true when it was still running.
bool request_cancel(AppState& state, const std::string& send_id);

}  // namespace korvane::desktop::commands
