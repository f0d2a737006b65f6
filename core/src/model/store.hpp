#pragma once
// Every change to the files of a collection folder: its metadata, request files and environments.
//
// Writes go to a temporary file in the target's folder that is renamed over the target, so a crash
// never leaves a truncated file; moves never replace a file; and no write, move or delete lands
// outside the collection folder once links are resolved (files/confine.hpp).
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "model/collection.hpp"
#include "model/environment.hpp"
#include "model/request.hpp"

namespace korvane::model::disk {

// Serialises checked saves of request files with each other and with the mock server's recorder.
// Not reentrant.
extern std::mutex REQUEST_WRITE_LOCK;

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
