#pragma once
// The commands that bring collections, requests and environments in from outside, write a
// collection's documentation, and re-sync a collection with the OpenAPI document it came from.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_fwd.hpp"
#include "error.hpp"
#include "import/import.hpp"
#include "records/collection_dto.hpp"
#include "records/export_result.hpp"

namespace korvane::desktop::commands {

// Writes `text` as a new collection folder in `workspace`: a native collection bundle as it is,
// anything else through format detection and its importer. A failure while filling the new folder
// removes it again. Answers the new folder.
std::expected<std::filesystem::path, AppError> import_into(const std::filesystem::path& workspace, std::string_view text);
// Writes an imported collection into a new folder of `workspace` (removed again on failure).
std::expected<std::filesystem::path, AppError> write_imported(const std::filesystem::path& workspace,
                                                              const import::ImportedCollection& imported);
// The folder holding bruno.json above a `bruno.json` or `.bru` file, if any.
std::optional<std::filesystem::path> bruno_collection_root(const std::filesystem::path& file);

std::expected<CollectionDto, AppError> import_file(AppHandle& app, AppState& state, const std::string& source_path,
                                                   const std::string& root);
std::expected<CollectionDto, AppError> import_source(AppHandle& app, AppState& state, const std::string& source,
                                                     const std::string& root);
std::expected<CollectionDto, AppError> import_url(AppHandle& app, AppState& state, const std::string& url,
                                                  const std::string& root);
// A pasted curl command or Bruno request as unsaved requests; nothing is written.
std::expected<std::vector<RequestEntryDto>, AppError> request_import(const std::string& source);
std::expected<CollectionDto, AppError> environment_import(const std::string& root, const std::string& source_path);

// `format` "openapi" or "markdown", exactly.
std::expected<ExportResultDto, AppError> collection_export_docs(const std::string& root, const std::string& destination,
                                                                const std::string& format);
std::expected<SyncResultDto, AppError> collection_sync_openapi(const std::string& root);

}  // namespace korvane::desktop::commands
