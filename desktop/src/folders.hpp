#pragma once
// Folders the commands make and list: new folders with unique names from a user's name for them,
// built whole before they appear, and the collection folders of a workspace.
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace korvane::desktop::commands {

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

// The direct sub-folders of `folder` that hold a collection.yaml file (links followed), in byte
// order of their names. Errors: "io_error" for the folder when it cannot be listed.
std::expected<std::vector<std::filesystem::path>, AppError> collection_dirs(const std::filesystem::path& folder);

}  // namespace korvane::desktop::commands
