#pragma once
// The collection folder on disk: loading it into a `Collection`, and every change to its files.
//
// Writes go to a temporary file in the target's folder that is renamed over the target, so a crash
// never leaves a truncated file; moves never replace a file; and no write, move or delete lands
// outside the collection folder once links are resolved.
#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "files/paths.hpp"
#include "model/collection.hpp"
#include "model/environment.hpp"
#include "model/names.hpp"
#include "model/request.hpp"

struct stat;

namespace korvane::model::disk {

// Folders below the collection folder that may hold request files.
inline constexpr std::size_t kMaxRequestDepth = 32;

// Serialises checked saves of request files with each other and with the mock server's recorder.
// Not reentrant.
extern std::mutex REQUEST_WRITE_LOCK;

// ---- loading ----

// Metadata, every request file below `root` (sorted by path, component by component) and the
// environments (sorted by name). The first failure in listing order fails the whole load.
// Request files unchanged since an earlier load of the same folder are not read again (see
// model/load_cache.hpp); the result is what a load reading every file gives.
std::expected<Collection, AppError> load_collection(const std::filesystem::path& root);
// The same, shared and never to be changed: a load that finds nothing changed since the last one
// hands out that load's collection itself, copying nothing.
std::expected<std::shared_ptr<const Collection>, AppError> load_collection_shared(const std::filesystem::path& root);
// The same for a folder the caller has just resolved (absolute, no links, "." or ".."), as
// `realpath` gives it: its path names the cache entries as it is, without resolving it again.
// `seen`: the folder's status the caller took through that path just before, if it has it.
std::expected<std::shared_ptr<const Collection>, AppError> load_collection_shared_resolved(
    const std::filesystem::path& canonical, const struct stat* seen = nullptr);
// The same, reading every file.
std::expected<Collection, AppError> load_collection_uncached(const std::filesystem::path& root);
std::expected<CollectionMeta, AppError> load_collection_meta(const std::filesystem::path& root);
std::expected<Request, AppError> load_request(const std::filesystem::path& file);
// Appends the request files below `folder` (at `depth` below `root`) to `requests`, in listing order.
std::expected<void, AppError> collect_requests(const std::filesystem::path& root,
                                               const std::filesystem::path& folder,
                                               std::vector<RequestEntry>& requests, std::size_t depth);

// A whole file as UTF-8 text. Fails with an "io_error" whose detail is the system's text of the
// error, kInvalidUtf8Stream when it is not UTF-8, or files::kNulInPath for a path holding a NUL. `seen` gets
// the status of the file as opened (zeroed when it is not a regular file), when asked for.
std::expected<std::string, AppError> read_text(const std::filesystem::path& path, struct stat* seen = nullptr);

// ---- writing ----

// Makes `root` and its environments folder and writes a collection.yaml holding only `name`.
std::expected<void, AppError> create_collection(const std::filesystem::path& root, std::string_view name);
std::expected<void, AppError> save_collection_meta(const std::filesystem::path& root, const CollectionMeta& meta);

// `save_request_checked` without base examples: the caller's examples win.
std::expected<void, AppError> save_request(const std::filesystem::path& root,
                                           const std::filesystem::path& relative, const Request& request);
// Saves under REQUEST_WRITE_LOCK. With `base_examples` (the examples as the editor loaded them), the
// examples on disk are kept when only they changed, and the save is refused ("examples_changed")
// when both sides changed them.
std::expected<void, AppError> save_request_checked(const std::filesystem::path& root,
                                                   const std::filesystem::path& relative,
                                                   const Request& request,
                                                   const std::optional<std::vector<Example>>& base_examples);
// The write behind the checked save; takes no lock.
std::expected<void, AppError> save_request_unlocked(const std::filesystem::path& root,
                                                    const std::filesystem::path& relative,
                                                    const Request& request);

std::expected<void, AppError> move_request(const std::filesystem::path& root, const std::filesystem::path& from,
                                           const std::filesystem::path& to);
// Renames the request and its file (a free file name from the new name); gives the new relative path.
std::expected<std::filesystem::path, AppError> rename_request(const std::filesystem::path& root,
                                                              const std::filesystem::path& relative,
                                                              std::string_view new_name);
// Writes "{name} copy" beside the request as {stem}-copy.yaml (numbered when taken).
std::expected<std::filesystem::path, AppError> duplicate_request(const std::filesystem::path& root,
                                                                 const std::filesystem::path& relative);
std::expected<void, AppError> delete_request(const std::filesystem::path& root,
                                             const std::filesystem::path& relative);

// A new environment file; never replaces one ("environment_exists").
std::expected<void, AppError> save_environment(const std::filesystem::path& root, const Environment& environment);
// Saves `environment`, replacing the file of `previous_name` (removed when the file name changes).
std::expected<void, AppError> save_environment_as(const std::filesystem::path& root,
                                                  const std::optional<std::string>& previous_name,
                                                  const Environment& environment);
// Removes the environment's file; a file already gone is success.
std::expected<void, AppError> delete_environment(const std::filesystem::path& root, std::string_view name);

// Removes `folder` and each emptied folder above it, up to but never including `root`.
void prune_empty_dirs(const std::filesystem::path& root, const std::filesystem::path& folder);

}  // namespace korvane::model::disk
