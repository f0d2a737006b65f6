#pragma once
// The commands that keep the list of workspaces in the settings, and the listing of a workspace's
// collections.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app_fwd.hpp"
#include "error.hpp"
#include "records/collection_dto.hpp"
#include "settings.hpp"

namespace korvane::desktop::commands {

// Renames the first workspace whose root is exactly `root` to the trimmed `name`; the caller holds
// the settings lock and saves afterwards.
std::expected<void, AppError> rename_workspace(AppSettings& settings, const std::string& root, const std::string& name);

// Each settings-changing command holds the settings lock for its whole body, saves, and answers a
// copy of the settings taken before the lock is released.
std::expected<AppSettings, AppError> workspace_add(AppState& state, const std::string& name,
                                                   const std::optional<std::string>& root);
std::expected<AppSettings, AppError> workspace_select(AppState& state, const std::string& root);
std::expected<AppSettings, AppError> workspace_rename(AppState& state, const std::string& root, const std::string& name);
std::expected<AppSettings, AppError> workspace_remove(AppState& state, const std::string& root);
// Reads neither the settings nor takes any lock: any absolute folder may be scanned.
std::expected<std::vector<CollectionSummaryDto>, AppError> workspace_scan(const std::string& root);

}  // namespace korvane::desktop::commands
