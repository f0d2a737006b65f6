/*
 * Builds the three-way sync preview by comparing, path by path, the hash saved at the last sync
 * (base), the hash on disk (local) and the remote manifest entry. The paths of all three maps are
 * gathered once, sorted and deduplicated, so each path is judged once and every list comes out in
 * path order. A side counts as changed when its hash differs from base, with absence counting as a
 * value of its own. A change on one side becomes outgoing or incoming; a change on both sides
 * becomes a conflict unless both sides ended at the same hash. fingerprint folds a whole hash map
 * into one digest.
 */
#include "remote/plan.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace korvane::remote::plan {
namespace {

// Absent is a value of its own: equal to absent, different from every text.
const std::string* hash_of(const manifest::HashMap& map, const std::string& path) {
  auto it = map.find(path);
  return it == map.end() ? nullptr : &it->second;
}

bool same(const std::string* x, const std::string* y) {
  if (!x || !y) return x == y;
  return *x == *y;
}

}  // namespace

Preview plan(const manifest::HashMap& base, const manifest::HashMap& local, const manifest::FileMap& remote) {
  // The pointers refer to the maps' own keys, so the maps must not change while this runs.
  std::vector<const std::string*> paths;
  paths.reserve(base.size() + local.size() + remote.size());
  for (const auto& [p, h] : base) paths.push_back(&p);
  for (const auto& [p, h] : local) paths.push_back(&p);
  for (const auto& [p, e] : remote) paths.push_back(&p);
  // std::unique only drops adjacent equal entries, so the sort must come first; a path present in
  // all three maps collapses to one entry.
  std::sort(paths.begin(), paths.end(), [](const auto* a, const auto* b) { return *a < *b; });
  paths.erase(std::unique(paths.begin(), paths.end(), [](const auto* a, const auto* b) { return *a == *b; }),
              paths.end());

  Preview out;
  for (const std::string* path : paths) {
    const auto b = hash_of(base, *path);
    const auto l = hash_of(local, *path);
    auto rit = remote.find(*path);
    const manifest::FileEntry* entry = rit == remote.end() ? nullptr : &rit->second;
    const std::string* r = entry ? &entry->sha256 : nullptr;
    // Example: base "a" and local absent gives local_changed true; with remote "a" that path
    // becomes an outgoing Deleted.
    const bool local_changed = !same(l, b);
    const bool remote_changed = !same(r, b);
    auto by = entry ? entry->updated_by : std::nullopt;
    auto at = entry ? entry->updated_at : std::nullopt;
    // The kind is judged against base: no base means Added whatever the other side holds, and no
    // hash on that side means Deleted.
    auto kind_of = [&](const std::string* side) {
      if (!b) return ChangeKind::Added;
      if (!side) return ChangeKind::Deleted;
      return ChangeKind::Modified;
    };
    if (local_changed && !remote_changed) {
      // A local change has no remote author or time, so by and at stay empty.
      out.outgoing.push_back(Change{*path, kind_of(l), std::nullopt, std::nullopt, false});
    } else if (remote_changed && !local_changed) {
      out.incoming.push_back(Change{*path, kind_of(r), by, at, false});
    } else if (local_changed && remote_changed && !same(l, r)) {
      // When base is absent and both sides added different content, neither l nor r is null, so
      // the result is BothChanged.
      ConflictKind kind = !l   ? ConflictKind::LocalDeletedRemoteChanged
                          : !r ? ConflictKind::LocalChangedRemoteDeleted
                               : ConflictKind::BothChanged;
      out.conflicts.push_back(Conflict{*path, kind, by, at});
    }
  }
  // remote_rev and local_rev are left empty.
  return out;
}

// Entries are taken in the map's own iteration order, and the digest depends on that order.
std::string fingerprint(const manifest::HashMap& hashes) {
  std::string joined;
  bool first = true;
  for (const auto& [path, hash] : hashes) {
    // The separator is written only between entries, so there is no trailing newline.
    if (!first) joined += '\n';
    first = false;
    joined += path;
    joined += ':';
    joined += hash;
  }
  return manifest::sha256_hex(joined);
}

}  // namespace korvane::remote::plan
