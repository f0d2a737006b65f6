#pragma once
// Loading the collection folder into a `Collection`: its metadata, every request file below it and
// its environments. Request files unchanged since an earlier load of the same folder are not read
// again (model/load_cache.hpp keeps what the last loads read); the result is what a load reading
// every file gives.
#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "error.hpp"
#include "model/collection.hpp"
#include "model/request.hpp"

struct stat;

namespace korvane::model::disk {

// Folders below the collection folder that may hold request files.
inline constexpr std::size_t kMaxRequestDepth = 32;

// Metadata, every request file below `root` (sorted by path, component by component) and the
// environments (sorted by name). The first failure in listing order fails the whole load.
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
// `load_request`, or with `body` false the request with its body checked as a load checks it but
// not built (enough to compare its examples).
std::expected<Request, AppError> load_request_as(const std::filesystem::path& file, bool body);
// Appends the request files below `folder` (at `depth` below `root`) to `requests`, in listing order.
std::expected<void, AppError> collect_requests(const std::filesystem::path& root,
                                               const std::filesystem::path& folder,
                                               std::vector<RequestEntry>& requests, std::size_t depth);

// A whole file as UTF-8 text. Fails with an "io_error" whose detail is the system's text of the
// error, kInvalidUtf8Stream when it is not UTF-8, or files::kNulInPath for a path holding a NUL. `seen` gets
// the status of the file as opened (zeroed when it is not a regular file), when asked for.
std::expected<std::string, AppError> read_text(const std::filesystem::path& path, struct stat* seen = nullptr);

}  // namespace korvane::model::disk
