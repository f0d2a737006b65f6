#include "commands/mock_hooks.hpp"

namespace korvane::desktop::commands {

// No mock server exists yet: nothing to reload or stop.
void reload_mock(AppState&, AppHandle&) {}
void stop_mock_for(AppState&, const std::string&) {}

}  // namespace korvane::desktop::commands
