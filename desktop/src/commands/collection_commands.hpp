#pragma once
// The commands over a collection as a whole, and the one watched collection.
#include <expected>
#include <filesystem>
#include <string>

#include "app_fwd.hpp"
#include "error.hpp"
#include "model/collection.hpp"
#include "records/collection_dto.hpp"

namespace korvane::desktop::commands {

// Loads the collection at `folder` (canonical) and makes it the one watched collection; a failed
// load or watch leaves the current watcher as it was.
std::expected<CollectionDto, AppError> open_and_watch(AppHandle& app, AppState& state, const std::filesystem::path& folder);

// Removes a collection folder (canonical) with everything in it; refuses a folder without a
// collection.yaml file ("invalid_collection" "{root} is not a collection folder").
std::expected<void, AppError> delete_collection_dir(const std::filesystem::path& root);

std::expected<CollectionDto, AppError> collection_open(AppHandle& app, AppState& state, const std::string& root);
std::expected<CollectionDto, AppError> collection_create(AppHandle& app, AppState& state, const std::string& root,
                                                         const std::string& name);
std::expected<CollectionDto, AppError> collection_reload(const std::string& root);
std::expected<CollectionDto, AppError> collection_meta_save(const std::string& root, const model::CollectionMeta& meta);
// Stops the mock server and the watcher first, whatever they serve, then deletes.
std::expected<void, AppError> collection_delete(AppState& state, const std::string& root);

}  // namespace korvane::desktop::commands
