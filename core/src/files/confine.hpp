#pragma once
// Keeping writes, moves and removals inside one folder (a collection folder): every path is judged
// once links are resolved, so a link inside the folder that leads out of it is refused like a path
// that names the outside directly.
#include <expected>
#include <filesystem>
#include <system_error>

#include "error.hpp"

namespace korvane::files {

// The folder `root` with links resolved, as far as it exists.
std::expected<std::filesystem::path, AppError> real_root(const std::filesystem::path& root);

// True when `real` lies inside `root` (both resolved), or is `root` itself when `or_equal`.
bool lies_inside(const std::filesystem::path& root, const std::filesystem::path& real, bool or_equal);

enum class Last { Follow, Keep };

// `path` with links resolved (the last component's only with Follow), or the error of the lookup.
std::expected<std::filesystem::path, std::error_code> resolve(const std::filesystem::path& path, Last last);

// Each check below takes the folder as `real_root` gives it, and refuses with `outside` (the
// caller's own "invalid_path" error) what lies outside it.

// Creates `folder` (below the confining folder) with its missing parents, refusing a folder that
// links lead out of it. A failure to create names `shown`.
std::expected<void, AppError> make_folders(const std::filesystem::path& real_root_path,
                                           const std::filesystem::path& folder, const std::filesystem::path& shown,
                                           const std::unexpected<AppError>& outside);

// Where a write to `full` lands once links are resolved, refused when that is outside.
std::expected<std::filesystem::path, AppError> write_target(const std::filesystem::path& real_root_path,
                                                            const std::filesystem::path& full,
                                                            const std::unexpected<AppError>& outside);

// The entry `full` itself (a link is not followed), refused when its folder lies outside.
std::expected<std::filesystem::path, AppError> entry_target(const std::filesystem::path& real_root_path,
                                                            const std::filesystem::path& full,
                                                            const std::unexpected<AppError>& outside);

}  // namespace korvane::files
