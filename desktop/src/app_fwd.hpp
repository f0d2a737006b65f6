#pragma once
// The two objects every command is lent, declared for the headers that only name them: the
// process-wide state (state.hpp) and the shell's handle (app_handle.hpp).

namespace korvane::desktop {
struct AppState;
class AppHandle;
}  // namespace korvane::desktop
