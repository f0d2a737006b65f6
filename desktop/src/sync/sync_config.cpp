/*
 * Reads a workspace's sync settings and prepares an S3 remote's secret. normalize_sync_config sets
 * the secret reference and trims the prefix. store_secret writes a typed secret to the keychain
 * under that reference. secrets_for gives a test either the typed secret in memory or the
 * keychain. Both secret helpers look the secret up by the reference, so normalising must come
 * first.
 */
#include "sync/sync_config.hpp"

#include "paths.hpp"

namespace korvane::desktop::commands {

std::expected<SyncConfigDto, AppError> sync_config_for(const AppSettings& settings, const std::filesystem::path& root) {
  // Compared component by component: doubled or trailing separators and "." make no difference.
  for (const auto& w : settings.workspaces) {
    if (!same_lexical_path(w.root, root)) continue;
    // The first workspace whose root matches decides: if it has no sync, later workspaces with the
    // same root are not searched.
    if (!w.sync) break;
    return *w.sync;
  }
  return std::unexpected(AppError::new_("sync_not_configured", "this workspace has no remote sync configured"));
}

void normalize_sync_config(RemoteConfig& remote) {
  auto* s3 = std::get_if<S3Remote>(&remote);
  if (!s3) return;
  // Example: bucket "b" and key id "K" give "korvane/sync/b/K".
  s3->secret_ref = "korvane/sync/" + s3->bucket + "/" + s3->access_key_id;
  const auto first = s3->prefix.find_first_not_of('/');
  if (first == std::string::npos) {
    s3->prefix.clear();
  } else {
    // Example: "//logs/api/" becomes "logs/api"; "///" or an empty prefix becomes empty.
    s3->prefix = s3->prefix.substr(first, s3->prefix.find_last_not_of('/') - first + 1);
  }
}

std::expected<void, AppError> store_secret(const RemoteConfig& remote, const std::optional<std::string>& secret) {
  const auto* s3 = std::get_if<S3Remote>(&remote);
  if (!s3 || !secret || secret->empty()) return {};
  return vars::secrets::KeychainStore().set(s3->secret_ref, *secret);
}

std::unique_ptr<vars::secrets::SecretStore> secrets_for(const RemoteConfig& remote,
                                                        const std::optional<std::string>& secret) {
  if (const auto* s3 = std::get_if<S3Remote>(&remote); s3 && secret && !secret->empty()) {
    // The in-memory store holds only this one secret under the remote's reference.
    return vars::secrets::MemorySecrets::with({{s3->secret_ref, *secret}});
  }
  return std::make_unique<vars::secrets::KeychainStore>();
}

}  // namespace korvane::desktop::commands
