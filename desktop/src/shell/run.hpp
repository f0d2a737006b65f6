#pragma once

#include "shell/context.hpp"

namespace korvane::desktop::shell {

// Builds the desktop application around `files` (the embedded page and icon) and runs it until
// the window event loop ends. Arguments: `--automation` lets WebKitWebDriver drive the window.
// Returns the process exit status.
int run(int argc, char** argv, const EmbeddedFiles& files);

}  // namespace korvane::desktop::shell
