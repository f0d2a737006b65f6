#pragma once
#include <string>
#include <string_view>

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
// is testable without a window.
Reply dispatch(AppState& state, AppHandle& app, std::string_view name, std::string_view args);

}  // namespace korvane::desktop
