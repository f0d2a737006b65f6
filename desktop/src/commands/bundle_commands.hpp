#pragma once
// The commands that write a collection or a whole workspace as one bundle file, and bring a
// workspace bundle back in as a new workspace.
#include <expected>
#include <string>

#include "app_fwd.hpp"
#include "error.hpp"
#include "settings.hpp"

namespace korvane::desktop::commands {

// Writes the bundle of `root` to `destination` as pretty JSON; answers the path written.
std::expected<std::string, AppError> collection_export(const std::string& root, const std::string& destination);
// Writes the bundle of the workspace folder `root` to `destination`; answers the path written.
std::expected<std::string, AppError> workspace_export(AppState& state, const std::string& root,
                                                      const std::string& destination);
// Imports a bundle file as a new workspace, listed last and made active.
std::expected<AppSettings, AppError> workspace_import(AppState& state, const std::string& source_path);

}  // namespace korvane::desktop::commands
