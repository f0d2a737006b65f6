#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::desktop {

struct AppState;
class AppHandle;

// What the bridge sends back for one invocation: resolve with `value`, or reject with it
// (an AppError object, or the bridge's plain-text refusal as a JSON string).
struct Reply {
  bool ok = false;
  nlohmann::ordered_json value;
};

// Runs the command `name` with the JSON object text `args`. Shell-independent, so every command
// is testable without a window. Blocks until the command has finished: the shell calls it on a
// worker thread per invocation, so commands run concurrently.
Reply dispatch(AppState& state, AppHandle& app, std::string_view name, std::string_view args);

// The same for an invocation whose payload is raw bytes instead of a JSON object; no command
// accepts one, so a known command is refused for its first argument.
Reply dispatch_bytes(AppState& state, AppHandle& app, std::string_view name);

// Whether `name` is a command of the table (exact bytes). The shell may answer unknown names at
// once, without a worker thread.
bool is_command(std::string_view name);

// The names of the table, for tests.
std::vector<std::string> command_names();

}  // namespace korvane::desktop
