#pragma once
// The commands that keep the list of workspaces in the settings, and the listing of a workspace's
// collections.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_table.hpp"
#include "error.hpp"
#include "settings.hpp"

namespace korvane::desktop {
struct AppState;
}  // namespace korvane::desktop

namespace korvane::desktop::commands {

// One collection of a workspace folder as the collection picker lists it.
struct CollectionSummaryDto {
  std::string root;
  std::string name;
  std::optional<std::string> error;  // why collection.yaml did not load
  bool operator==(const CollectionSummaryDto&) const = default;
};

// {"root","name","error"}; `error` null when the collection loaded.
nlohmann::ordered_json to_json(const CollectionSummaryDto& summary);
nlohmann::ordered_json to_json(const std::vector<CollectionSummaryDto>& summaries);

// The direct sub-folders of `folder` that hold a collection.yaml file (links followed), in byte
// order of their names. Errors: "io_error" for the folder when it cannot be listed.
std::expected<std::vector<std::filesystem::path>, AppError> collection_dirs(const std::filesystem::path& folder);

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

// The secret and bundle commands, listed with the workspace group.
Commands secret_command_entries();
Commands bundle_command_entries();

}  // namespace korvane::desktop::commands
