#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "error.hpp"
#include "settings.hpp"
#include "vars/secrets.hpp"

// The sync settings of a workspace as the sync commands read and store them, and where their S3
// secret is kept.
namespace korvane::desktop::commands {

// The sync settings of the first workspace whose root equals `root` as a path.
// "sync_not_configured" when there is none or it has no sync settings.
std::expected<SyncConfigDto, AppError> sync_config_for(const AppSettings& settings, const std::filesystem::path& root);

// The stored form: S3's `secretRef` recomputed from bucket and access key id, `prefix` without
// leading and trailing '/'.
void normalize_sync_config(RemoteConfig& remote);

// Keeps a typed S3 secret in the keychain under the remote's `secretRef`; nothing for a git remote
// or an absent or empty secret.
std::expected<void, AppError> store_secret(const RemoteConfig& remote, const std::optional<std::string>& secret);

// Where a remote under test reads its S3 secret: a typed secret when one is given, else the keychain.
std::unique_ptr<vars::secrets::SecretStore> secrets_for(const RemoteConfig& remote, const std::optional<std::string>& secret);

}  // namespace korvane::desktop::commands
