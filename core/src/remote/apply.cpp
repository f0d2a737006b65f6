/*
 * Checks the paths of a reviewed sync and runs it with the backend that the remote config selects,
 * and checks whether a remote can be reached. A config holding a GitRemote goes to the git
 * backend; every other config goes to S3. For S3, test builds a client from the config and secrets
 * and reads the remote manifest; for git it lists the HEAD of origin. Neither check keeps what it
 * reads.
 */
#include "remote/apply.hpp"

#include "remote/git.hpp"
#include "remote/manifest.hpp"
#include "remote/s3.hpp"

namespace korvane::remote {

std::expected<SyncReport, AppError> apply(const std::filesystem::path& root, const RemoteConfig& remote,
                                          const vars::secrets::SecretStore& secrets, const Preview& preview,
                                          const ApplyRequest& request) {
  // Every path in the three preview lists, the exclusions and the decisions is checked before a
  // backend is picked, so one bad path refuses the whole apply before either backend is called.
  auto refuse = [] { return std::unexpected(AppError::new_("invalid_path", "not a synced file")); };
  for (const auto& c : preview.incoming) {
    if (!manifest::is_sync_path(c.path)) return refuse();
  }
  for (const auto& c : preview.outgoing) {
    if (!manifest::is_sync_path(c.path)) return refuse();
  }
  for (const auto& c : preview.conflicts) {
    if (!manifest::is_sync_path(c.path)) return refuse();
  }
  for (const auto& p : request.exclude) {
    if (!manifest::is_sync_path(p)) return refuse();
  }
  for (const auto& d : request.decisions) {
    if (!manifest::is_sync_path(d.path)) return refuse();
  }
  if (std::holds_alternative<GitRemote>(remote)) return git::apply(root, preview, request);
  return s3::apply(root, secrets, remote, preview, request);
}

std::expected<void, AppError> test(const std::filesystem::path& root, const RemoteConfig& remote,
                                   const vars::secrets::SecretStore& secrets) {
  if (!std::holds_alternative<GitRemote>(remote)) {
    // A failure to build the client, for example from its secrets, is returned as it is; the
    // manifest that is read is thrown away.
    auto client = s3::Client::from_config(remote, secrets);
    if (!client) return std::unexpected(std::move(client.error()));
    auto read = client->manifest();
    if (!read) return std::unexpected(std::move(read.error()));
    return {};
  }
  // Only the exit outcome matters; the listed refs are ignored.
  auto out = git::Git(root).run_net({"ls-remote", "-q", "origin", "HEAD"});
  if (!out) return std::unexpected(std::move(out.error()));
  return {};
}

}  // namespace korvane::remote
