#include "commands/request_commands.hpp"

#include "state.hpp"

namespace korvane::desktop::commands {

bool request_cancel(AppState& state, const std::string& send_id) { return state.inflight.cancel(send_id); }

}  // namespace korvane::desktop::commands
