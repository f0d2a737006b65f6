#pragma once
// Names of collection files: slugs, request file stems, free request paths, and the checks every
// request path from outside passes before a file is touched.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace korvane::model::disk {

// Every character of `name` becomes one of a-z, 0-9 or "-" (upper case folded, anything else "-").
std::string slug(std::string_view name);
// `slug`, never empty and never a reserved top-level name ("unnamed", "collection-1", "environments-1").
std::string safe_slug(std::string_view name);
// The longest slug a file or folder name is made from: with a "-N" suffix and ".yaml" the name stays
// far below the 255 bytes a file system takes, however long the request or folder name is.
inline constexpr std::size_t kMaxSlugBytes = 120;
// `safe_slug` cut to kMaxSlugBytes, for file and folder names made from imported names. Every
// character of a slug is one byte, so the cut never splits a character.
std::string file_slug(std::string_view name);
// The file stem of a request called `name`: the slug with runs of "-" collapsed and trimmed.
std::string request_file_stem(std::string_view name);

// The components of a relative path as compared: empty and "." components dropped.
std::vector<std::string> path_components(const std::filesystem::path& relative);
// The relative path made of `components` (as `path_components` gives them).
std::filesystem::path join_components(const std::vector<std::string>& components);
// Component-by-component equality ("a//b.yaml" equals "./a/b.yaml").
bool same_request_path(const std::filesystem::path& a, const std::filesystem::path& b);

// `folder`/`stem`.yaml, or `stem`-2.yaml, -3 … when taken; `current` counts as free.
std::filesystem::path unique_request_path(const std::filesystem::path& root,
                                          const std::filesystem::path& folder, std::string_view stem,
                                          const std::optional<std::filesystem::path>& current);

// Refuses absolute paths, "..", the reserved top-level names and other extensions ("invalid_path").
std::expected<void, AppError> validate_request_path(const std::filesystem::path& relative);

// `root`/`relative` when the path is valid and names a regular file (links followed).
std::expected<std::filesystem::path, AppError> existing_request(const std::filesystem::path& root,
                                                                const std::filesystem::path& relative);

// The file of the environment called `name` inside `environments_dir` ("invalid_environment"); a
// slug too long for a file name is cut to kMaxSlugBytes.
std::expected<std::filesystem::path, AppError> environment_path(
    const std::filesystem::path& environments_dir, std::string_view name);

}  // namespace korvane::model::disk
