// Preview and apply of a workspace synced with an S3-compatible bucket.
#include <algorithm>
#include <cerrno>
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

// A whole pushed file, read when it is uploaded.
std::expected<std::string, AppError> read_pushed(const std::filesystem::path& file) {
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(AppError::io(file, os_error_text(errno ? errno : ENOENT)));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected(AppError::io(file, os_error_text(errno ? errno : EIO)));
  return std::move(bytes).str();
}

// What a write to a remote object may assume about it. The manifest read at the start holds
// digests, not entity tags, so the object is read: it must still hold the listed bytes (or be
// absent when it is not listed). An object that already holds the bytes being pushed is one this
// workspace uploaded before its manifest write failed, and may be written again.
struct Current {
  bool present = false;
  std::optional<std::string> etag;
};
std::expected<Current, AppError> unchanged_object(const Client& client, const manifest::FileMap& files,
                                                  const std::string& path, const std::string* pushing_sha) {
  auto object = client.get(path);
  if (!object) return std::unexpected(std::move(object.error()));
  if (!*object) return Current{};  // absent, or already deleted by someone else
  const auto sha = manifest::sha256_hex((*object)->bytes);
  auto listed = files.find(path);
  if ((listed != files.end() && sha == listed->second.sha256) || (pushing_sha && sha == *pushing_sha)) {
    return Current{true, (*object)->etag};
  }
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
  manifest::Manifest& m = remote->first;
  const std::optional<std::string> read_tag = remote->second;
  if (read_tag.value_or("") != preview.remote_rev) {
    return std::unexpected(stale("the remote changed since the review; review again"));
  }
  KV_S3_TRY(local_files, manifest::hash_workspace(root));
  const manifest::FileMap& local = *local_files;
  if (plan::fingerprint(hashes_of(local)) != preview.local_rev) {
    return std::unexpected(stale("your local files changed since the review; review again"));
  }
  Decisions decisions;
  for (const auto& d : request.decisions) decisions[d.path] = d.resolution;  // the last one counts
  for (const auto& c : preview.conflicts) {
    if (!decisions.contains(c.path)) {
      return std::unexpected(AppError::new_("sync_error", "no decision for conflict " + c.path));
    }
  }
  // The review comes back from the page: none of its paths may name anything but a synced file,
  // neither here nor in the bucket.
  auto synced = [](const std::string& path) { return manifest::is_sync_path(path); };
  const bool all_synced =
      std::ranges::all_of(preview.incoming, synced, &Change::path) &&
      std::ranges::all_of(preview.outgoing, synced, &Change::path) &&
      std::ranges::all_of(preview.conflicts, synced, &Conflict::path);
  if (!all_synced) return std::unexpected(AppError::new_("invalid_path", "not a synced file"));
  KV_S3_TRY(state, manifest::LocalState::load(root));
  manifest::FileMap& base = state->files;
  SyncReport report;

  std::vector<std::string> pulls;
  for (const auto& c : preview.incoming) pulls.push_back(c.path);
  for (const auto& c : preview.conflicts) {
    if (keep_theirs(c, decisions)) pulls.push_back(c.path);
  }
  for (const auto& path : pulls) {
    if (auto listed = m.files.find(path); listed != m.files.end()) {
      KV_S3_TRY(object, client->get(path));
      if (!*object) return std::unexpected(stale("the remote changed since the review (object missing); review again"));
      const std::string& bytes = (*object)->bytes;
      KV_S3_TRY(written, manifest::write_file(root, path, bytes));
      base[path] = manifest::FileEntry{manifest::sha256_hex(bytes), bytes.size(), listed->second.updated_by,
                                       listed->second.updated_at};
      report.pulled.push_back(path);
      continue;
    }
    // Not listed: the object decides, so a file is deleted here only when the bucket lacks it.
    KV_S3_TRY(there, client->exists(path));
    if (!*there) {
      KV_S3_TRY(removed, manifest::remove_file(root, path));
      base.erase(path);
      report.deleted_local.push_back(path);
      continue;
    }
    KV_S3_TRY(object, client->get(path));
    if (!*object) continue;
    const std::string& bytes = (*object)->bytes;
    KV_S3_TRY(written, manifest::write_file(root, path, bytes));
    const manifest::FileEntry entry{manifest::sha256_hex(bytes), bytes.size(), std::nullopt, std::nullopt};
    m.files[path] = entry;
    base[path] = entry;
    report.pulled.push_back(path);
  }
  // Kept mine: the base becomes the remote's side, so an unpushed file stays outgoing.
  for (const auto& c : preview.conflicts) {
    if (!keep_mine(c, decisions)) continue;
    if (auto listed = m.files.find(c.path); listed != m.files.end()) {
      base[c.path] = listed->second;
    } else {
      base.erase(c.path);
    }
  }

  std::optional<std::string> new_tag = read_tag;
  if (request.push) {
    const std::set<std::string> skip(request.exclude.begin(), request.exclude.end());
    std::vector<std::string> pushes;
    for (const auto& c : preview.outgoing) {
      if (!skip.contains(c.path)) pushes.push_back(c.path);
    }
    for (const auto& c : preview.conflicts) {
      if (push_mine(c, decisions, skip)) pushes.push_back(c.path);
    }
    const std::string who = manifest::identity();
    const std::string when = manifest::now_rfc3339();
    for (const auto& path : pushes) {
      auto mine = local.find(path);
      if (mine == local.end()) {
        // Deleted here: the object goes only while it still holds the listed bytes.
        KV_S3_TRY(current, unchanged_object(*client, m.files, path, nullptr));
        if (current->present) {
          KV_S3_TRY(gone, client->remove(path));
        }
        m.files.erase(path);
        base.erase(path);
        report.deleted_remote.push_back(path);
        continue;
      }
      KV_S3_TRY(bytes, read_pushed(root / path));
      // A new object must not exist yet, and an existing one must still hold the reviewed
      // bytes: a racing writer's upload is never overwritten.
      KV_S3_TRY(current, unchanged_object(*client, m.files, path, &mine->second.sha256));
      const auto precondition = !current->present ? Client::Precondition::Absent
                                : current->etag   ? Client::Precondition::Matches
                                                  : Client::Precondition::None;
      KV_S3_TRY(tag, client->put(path, *bytes, precondition, current->etag.value_or("")));
      const manifest::FileEntry entry{mine->second.sha256, mine->second.size, who, when};
      m.files[path] = entry;
      base[path] = entry;
      report.pushed.push_back(path);
    }
    m.version = 1;
    const std::string text = manifest::manifest_text(m);
    // Written only if nobody replaced or created the manifest since it was read.
    KV_S3_TRY(put_tag, client->put(manifest::kManifestName, text,
                                   read_tag ? Client::Precondition::Matches : Client::Precondition::Absent,
                                   read_tag.value_or("")));
    new_tag = *put_tag;
    if (!new_tag) {
      KV_S3_TRY(again, client->manifest());
      new_tag = again->second;
    }
  }

  state->etag = new_tag;
  for (const auto& [path, entry] : m.files) {
    auto mine = local.find(path);
    if (mine != local.end() && mine->second.sha256 == entry.sha256) base[path] = entry;
  }
  std::erase_if(base, [&](const auto& item) { return !local.contains(item.first) && !m.files.contains(item.first); });
  state->synced_at = manifest::now_rfc3339();
  state->incoming = 0;
  state->conflicts = 0;
  KV_S3_TRY(saved, state->save(root));
  return report;
}

}  // namespace korvane::remote::s3
