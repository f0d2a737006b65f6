#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

// The sync-state file of a workspace, the manifest of an S3 remote, and the synced files of a
// workspace: which files take part, their digests, and writing and deleting them.
namespace korvane::remote::manifest {

inline constexpr std::string_view kStateFileName = ".korvane-sync.json";
inline constexpr std::string_view kManifestName = ".korvane-manifest.json";

// One synced file.
struct FileEntry {
  std::string sha256;
  std::uint64_t size = 0;
  std::optional<std::string> updated_by;
  std::optional<std::string> updated_at;
  bool operator==(const FileEntry&) const = default;
};

using FileMap = std::map<std::string, FileEntry>;
using HashMap = std::map<std::string, std::string>;

struct Manifest {
  std::uint16_t version = 1;
  FileMap files;
  bool operator==(const Manifest&) const = default;
};

// The contents of `.korvane-sync.json`.
struct LocalState {
  std::uint16_t version = 1;
  std::optional<std::string> etag;
  std::optional<std::string> synced_at;
  std::optional<std::string> last_check;
  std::uint64_t incoming = 0;
  std::uint64_t conflicts = 0;
  FileMap files;
  bool operator==(const LocalState&) const = default;

  // The state of `root`; the default state (version 1) when the file does not exist.
  static std::expected<LocalState, AppError> load(const std::filesystem::path& root);
  // Replaces the state file of `root`, through a temporary file renamed over it, so a crash
  // leaves the old or the new state, never a part.
  std::expected<void, AppError> save(const std::filesystem::path& root) const;
};

// Pretty JSON text (two-space indent, no final newline) and the strict readers. A reader failure
// is the JSON reader's description.
std::string manifest_text(const Manifest& manifest);
std::string state_text(const LocalState& state);
std::expected<Manifest, std::string> parse_manifest(std::string_view text);
std::expected<LocalState, std::string> parse_state(std::string_view text);

// --- synced files (files.cpp)

// Whether a '/'-separated path relative to the workspace root names a synced file.
bool is_sync_path(std::string_view path);

// The synced files of the workspace at `root`, sorted bytewise. Folder links are followed while
// they stay inside the workspace; a link that leaves it, or leads back to a folder on the
// current path, is skipped.
std::expected<std::vector<std::string>, AppError> sync_files(const std::filesystem::path& root);
// Adds the synced files below `folder` (relative path `relative`) to `out`.
std::expected<void, AppError> walk(const std::filesystem::path& folder, const std::string& relative,
                                   std::vector<std::string>& out);

// Keeps the entries whose path is a sync path of a collection present in the map itself.
template <class V>
std::map<std::string, V> filter_collections(const std::map<std::string, V>& entries);

std::expected<FileMap, AppError> hash_workspace(const std::filesystem::path& root);
std::string sha256_hex(std::string_view bytes);

// Writes one synced file (atomically; never through a link that leaves the workspace).
std::expected<void, AppError> write_file(const std::filesystem::path& root, std::string_view path,
                                         std::string_view bytes);
// Deletes one synced file (a missing one is fine) and prunes the folders it leaves empty.
std::expected<void, AppError> remove_file(const std::filesystem::path& root, std::string_view path);
// The bytes of any file, absent when nothing is there.
std::expected<std::optional<std::string>, AppError> read_if_present(const std::filesystem::path& file);

std::string now_rfc3339();
// RFC 3339 text of a time (exposed for tests).
std::string rfc3339(std::int64_t seconds, std::uint32_t nanoseconds);
// "user@host" of whoever runs the application.
std::string identity();

// ---- template

namespace detail {
bool is_collection_file_key(std::string_view path, std::string* folder);
std::string_view first_component(std::string_view path);
}  // namespace detail

template <class V>
std::map<std::string, V> filter_collections(const std::map<std::string, V>& entries) {
  std::vector<std::string> folders;
  for (const auto& [path, value] : entries) {
    std::string folder;
    if (detail::is_collection_file_key(path, &folder)) folders.push_back(std::move(folder));
  }
  std::map<std::string, V> out;
  for (const auto& [path, value] : entries) {
    if (!is_sync_path(path)) continue;
    auto first = detail::first_component(path);
    for (const auto& f : folders) {
      if (f == first) {
        out.emplace(path, value);
        break;
      }
    }
  }
  return out;
}

}  // namespace korvane::remote::manifest
