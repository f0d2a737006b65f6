/*
 * Declares the sync commands. Each takes the workspace root as text and returns its result or an
 * AppError.
 */
#pragma once
#include <expected>
#include <optional>
#include <string>

#include "error.hpp"
#include "remote/records.hpp"
#include "settings.hpp"
#include "state.hpp"

// The sync commands: review, status, diff, apply, remote test and configuration.
namespace korvane::desktop::commands {

// Holds the sync lock while the remote is compared with the folder.
std::expected<remote::Preview, AppError> sync_preview(AppState& state, const std::string& root);
std::expected<remote::SyncStatus, AppError> sync_status(AppState& state, const std::string& root);
// path must be a sync path; either side may be absent, for example a file that exists only on the
// remote.
std::expected<std::string, AppError> sync_diff(AppState& state, const std::string& root, const std::string& path);
// Applies request to the changes in preview, under the same lock as sync_preview.
std::expected<remote::SyncReport, AppError> sync_apply(AppState& state, const std::string& root,
                                                       const remote::Preview& preview,
                                                       const remote::ApplyRequest& request);
// Needs no saved settings. A git URL is tried with ls-remote and an S3 remote with the given
// secret; otherwise the workspace's repository is tested.
std::expected<void, AppError> sync_test(AppState& state, const std::string& root, SyncConfigDto config,
                                        const std::optional<std::string>& secret,
                                        const std::optional<std::string>& remote_url);
// An absent config clears the workspace's sync; a git config with a URL connects the folder first.
std::expected<AppSettings, AppError> sync_configure(AppState& state, const std::string& root,
                                                    std::optional<SyncConfigDto> config,
                                                    const std::optional<std::string>& secret,
                                                    const std::optional<std::string>& remote_url);
// Makes a folder under the collections root, clones into it for a git remote, adds the workspace
// and makes it active.
std::expected<AppSettings, AppError> workspace_from_remote(AppState& state, const std::string& name,
                                                           SyncConfigDto config,
                                                           const std::optional<std::string>& secret,
                                                           const std::optional<std::string>& remote_url);

}  // namespace korvane::desktop::commands
