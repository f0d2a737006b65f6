#pragma once
// Checks of file names and paths that every layer makes before it touches a file, and the
// "io_error" of a file call that failed.
#include <expected>
#include <filesystem>
#include <string_view>

#include "error.hpp"

namespace korvane::files {

// True when the path holds a NUL byte, which the platform's calls would silently cut the path at.
bool holds_nul(const std::filesystem::path& path);
// The I/O error detail of such a path.
inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

// True when the text after the last dot of `file_name` is exactly "yaml"; a name that is only a dot
// and the extension (".yaml") has none.
bool has_yaml_extension(std::string_view file_name);

// True when something is at `path`, links followed; a path holding a NUL names nothing.
bool exists_following_links(const std::filesystem::path& path);

// An "io_error" naming `path`, with the system's text of `err` (an errno).
std::unexpected<AppError> io_failure(const std::filesystem::path& path, int err);
// The "io_error" of a `path` that holds a NUL (kNulInPath).
std::unexpected<AppError> nul_failure(const std::filesystem::path& path);

}  // namespace korvane::files
