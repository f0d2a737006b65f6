#pragma once
#include <expected>
#include <filesystem>

#include "error.hpp"
#include "remote/records.hpp"
#include "vars/secrets.hpp"

namespace korvane::remote {

// Applies a reviewed preview with the workspace's backend, after checking that every path
// handed in is a synced file ("invalid_path" "not a synced file", before anything is touched).
std::expected<SyncReport, AppError> apply(const std::filesystem::path& root, const RemoteConfig& remote,
                                          const vars::secrets::SecretStore& secrets, const Preview& preview,
                                          const ApplyRequest& request);

// Whether the configured remote of the workspace answers; nothing is stored.
std::expected<void, AppError> test(const std::filesystem::path& root, const RemoteConfig& remote,
                                   const vars::secrets::SecretStore& secrets);

}  // namespace korvane::remote
