#pragma once
// The records the workspace commands answer with, and the small operations they share: loading a
// collection for the page, path texts, new uniquely named folders and export destinations.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "model/collection.hpp"
#include "text/decode.hpp"

namespace korvane::desktop::commands {

// One request with its path relative to the collection folder.
struct RequestEntryDto {
  std::string path;
  model::Request request;
  bool operator==(const RequestEntryDto&) const = default;
};

// A whole collection as the page sees it, always freshly loaded from disk.
struct CollectionDto {
  std::string root;  // the canonical folder as text
  model::CollectionMeta meta;
  std::vector<RequestEntryDto> requests;        // load order: ascending path, folder by folder
  std::vector<model::Environment> environments;  // load order: ascending name
  bool operator==(const CollectionDto&) const = default;
};

// The new path of a duplicated or renamed request and the collection after the change.
struct RequestPathDto {
  std::string path;
  CollectionDto collection;
  bool operator==(const RequestPathDto&) const = default;
};

// {"path","request"}; {"root","meta","requests","environments"}; {"path","collection"}.
nlohmann::ordered_json to_json(const RequestEntryDto& entry);
nlohmann::ordered_json to_json(const std::vector<RequestEntryDto>& entries);
nlohmann::ordered_json to_json(const CollectionDto& collection);
nlohmann::ordered_json to_json(const RequestPathDto& moved);

// Reads an object with `path` (a string) and `request` (other keys ignored), or an array of exactly
// these two values.
RequestEntryDto decode_request_entry(text::Reader& reader, const text::Node& node);

// The text of a relative path, invalid UTF-8 shown as U+FFFD. A backslash is an ordinary file-name
// character here and stays, so the page can name the file back.
std::string relative_path_string(const std::filesystem::path& relative);

// Loads the collection folder `root` (canonical) into its page form; the load's error unchanged.
std::expected<CollectionDto, AppError> load_dto(const std::filesystem::path& root);

// Creates a new, empty folder in `parent` named after `name` (lower-case slug, "-" trimmed, cut to
// kMaxSlugBytes; `fallback` when nothing is left), numbered "-2", "-3", … when the name is taken.
// Creating and testing are one step, so concurrent callers never get the same folder.
// Errors: "io_error" "cannot access {candidate}" for any refusal but an existing entry.
std::expected<std::filesystem::path, AppError> create_unique_dir(const std::filesystem::path& parent,
                                                                 std::string_view name, std::string_view fallback);

// Writes into a folder given to it; its first failure is the build's failure.
using FolderFill = std::function<std::expected<void, AppError>(const std::filesystem::path&)>;

// A new folder named as `create_unique_dir` names it, which appears whole or not at all: `fill`
// writes into a hidden temporary folder beside it, renamed into place (never over an existing
// entry) once everything is written. A failure removes the temporary folder; one left by a killed
// process is removed by the next build in `parent`, and listings skip it meanwhile.
std::expected<std::filesystem::path, AppError> build_unique_dir(const std::filesystem::path& parent,
                                                                std::string_view name, std::string_view fallback,
                                                                const FolderFill& fill);

// The file an export is written to: `destination` trimmed, absolute, with a file name, in an
// existing folder (resolved through links). Nothing is created or tested at the file itself.
std::expected<std::filesystem::path, AppError> export_destination(std::string_view destination);

// The whole file at `path` as UTF-8 text; "io_error" for `path` when it cannot be read or is not UTF-8.
std::expected<std::string, AppError> read_source_file(const std::filesystem::path& path);

// Writes a whole export file through a temporary file renamed over it; "io_error" for `path`.
std::expected<void, AppError> write_export_file(const std::filesystem::path& path, std::string_view text);

}  // namespace korvane::desktop::commands
