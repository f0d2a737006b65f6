#pragma once
#include <expected>
#include <string>

#include "app_fwd.hpp"
#include "error.hpp"
#include "settings.hpp"

namespace korvane::desktop::commands {

// Points the collections root at `new_root` in memory: the first "Personal" workspace that lived
// in the old root and the active workspace (when it was the old root) follow, and onboarding
// ends. No folder is created, moved or copied.
void replace_collections_root(AppSettings& settings, const std::string& new_root);

std::expected<AppSettings, AppError> settings_get(AppState& state);
// `root` must be an existing absolute folder; its canonical path becomes the collections root.
std::expected<AppSettings, AppError> collections_root_set(AppState& state, const std::string& root);
// Creates `korvane-collections` in the home folder and makes it the collections root.
std::expected<AppSettings, AppError> onboarding_use_default(AppState& state, AppHandle& app);

}  // namespace korvane::desktop::commands
