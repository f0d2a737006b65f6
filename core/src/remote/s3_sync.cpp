// Preview and apply of a workspace synced with an S3-compatible bucket.
#include <fstream>
#include <map>
#include <sstream>
#include <set>

#include "remote/plan.hpp"
#include "remote/s3.hpp"

namespace korvane::remote::s3 {
namespace {

#define KV_S3_TRY(var, expr) \
  auto var = (expr);         \
  if (!var) return std::unexpected(std::move(var.error()))

AppError stale(const char* message) { return AppError::new_("sync_stale", message); }

// The entity tag of the remote object when it still holds what the manifest read says (absent
// when neither lists it); "sync_stale" when someone changed it since.
std::expected<std::optional<std::string>, AppError> unchanged_object(const Client& client,
                                                                     const manifest::FileMap& files,
                                                                     const std::string& path) {
  auto object = client.get(path);
  if (!object) return std::unexpected(std::move(object.error()));
  auto listed = files.find(path);
  if (!*object && listed == files.end()) return std::optional<std::string>();
  if (*object && listed != files.end() && manifest::sha256_hex((*object)->bytes) == listed->second.sha256) {
    return std::optional<std::string>((*object)->etag.value_or(""));
  }
  if (!*object && listed != files.end()) return std::optional<std::string>();  // already gone
  return std::unexpected(stale("the remote changed since the review; review again"));
}

}  // namespace

std::expected<Preview, AppError> preview(const std::filesystem::path& root, const RemoteConfig& config,
                                         const vars::secrets::SecretStore& secrets) {
  KV_S3_TRY(client, Client::from_config(config, secrets));
  KV_S3_TRY(remote, client->manifest());
  KV_S3_TRY(state, manifest::LocalState::load(root));
  KV_S3_TRY(local_files, manifest::hash_workspace(root));
  const auto local = hashes_of(*local_files);
  Preview out = plan::plan(hashes_of(state->files), local, manifest::filter_collections(remote->first.files));
  out.remote_rev = remote->second.value_or("");
  out.local_rev = plan::fingerprint(local);
  state->last_check = manifest::now_rfc3339();
  state->incoming = out.incoming.size();
  state->conflicts = out.conflicts.size();
  KV_S3_TRY(saved, state->save(root));
  return out;
}

std::expected<SyncReport, AppError> apply(const std::filesystem::path& root, const vars::secrets::SecretStore& secrets,
                                          const RemoteConfig& config, const Preview& preview,
                                          const ApplyRequest& request) {
  KV_S3_TRY(client, Client::from_config(config, secrets));
  KV_S3_TRY(remote, client->manifest());
  if (remote->second.value_or("") != preview.remote_rev) {
    return std::unexpected(stale("the remote changed since the review; review again"));
  }
  KV_S3_TRY(local_files, manifest::hash_workspace(root));
  if (plan::fingerprint(hashes_of(*local_files)) != preview.local_rev) {
    return std::unexpected(stale("your local files changed since the review; review again"));
  }
  std::map<std::string, Resolution> decisions;
  for (const auto& d : request.decisions) decisions[d.path] = d.resolution;
  for (const auto& c : preview.conflicts) {
    if (!decisions.contains(c.path)) {
      return std::unexpected(AppError::new_("sync_error", "no decision for conflict " + c.path));
    }
  }
  std::set<std::string> skip;
  if (request.push) {
    skip.insert(request.exclude.begin(), request.exclude.end());
  } else {
    for (const auto& c : preview.outgoing) skip.insert(c.path);
  }
  std::vector<std::string> pulls, pushes;
  for (const auto& c : preview.incoming) pulls.push_back(c.path);
  for (const auto& c : preview.outgoing) {
    if (!skip.contains(c.path)) pushes.push_back(c.path);
  }
  for (const auto& c : preview.conflicts) {
    const auto r = decisions.at(c.path);
    if (r == Resolution::KeepTheirs) pulls.push_back(c.path);
    if (r == Resolution::KeepMine && !skip.contains(c.path) && request.push) pushes.push_back(c.path);
  }

  SyncReport report;
  manifest::FileMap files = remote->first.files;
  for (const auto& path : pulls) {
    auto entry = files.find(path);
    if (entry == files.end()) {
      KV_S3_TRY(removed, manifest::remove_file(root, path));
      report.deleted_local.push_back(path);
      continue;
    }
    KV_S3_TRY(object, client->get(path));
    if (!*object) return std::unexpected(stale("the remote changed since the review (object missing); review again"));
    KV_S3_TRY(written, manifest::write_file(root, path, (*object)->bytes));
    report.pulled.push_back(path);
  }
  if (request.push) {
    const std::string who = manifest::identity();
    for (const auto& path : pushes) {
      auto local = local_files->find(path);
      if (local == local_files->end()) {
        KV_S3_TRY(current, unchanged_object(*client, files, path));
        if (*current) {
          KV_S3_TRY(gone, client->remove(path));
        }
        files.erase(path);
        report.deleted_remote.push_back(path);
        continue;
      }
      std::string bytes;
      {
        std::ifstream in(root / path, std::ios::binary);
        std::ostringstream b;
        b << in.rdbuf();
        bytes = std::move(b).str();
      }
      // A new object must not exist yet, and an existing one must still hold the bytes the plan
      // was made against: a racing writer's upload is never overwritten.
      KV_S3_TRY(current, unchanged_object(*client, files, path));
      const auto precondition = !*current           ? Client::Precondition::Absent
                                : (*current)->empty() ? Client::Precondition::None
                                                      : Client::Precondition::Matches;
      KV_S3_TRY(tag, client->put(path, bytes, precondition, current->value_or("")));
      files[path] = manifest::FileEntry{manifest::sha256_hex(bytes), bytes.size(), who, manifest::now_rfc3339()};
      report.pushed.push_back(path);
    }
  }
  manifest::Manifest next{1, files};
  const auto precondition = remote->second ? Client::Precondition::Matches : Client::Precondition::Absent;
  KV_S3_TRY(new_tag, client->put(manifest::kManifestName, manifest::manifest_text(next), precondition,
                                 remote->second.value_or("")));
  KV_S3_TRY(state, manifest::LocalState::load(root));
  state->etag = *new_tag;
  state->synced_at = manifest::now_rfc3339();
  state->files = manifest::filter_collections(files);
  state->incoming = 0;
  state->conflicts = 0;
  KV_S3_TRY(saved, state->save(root));
  return report;
}

}  // namespace korvane::remote::s3
