#pragma once
// Checks of file names and paths that every layer makes before it touches a file.
#include <filesystem>
#include <string_view>

namespace korvane::files {

// True when the path holds a NUL byte, which the platform's calls would silently cut the path at.
bool holds_nul(const std::filesystem::path& path);
// The I/O error detail of such a path.
inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

// True when the text after the last dot of `file_name` is exactly "yaml"; a name that is only a dot
// and the extension (".yaml") has none.
bool has_yaml_extension(std::string_view file_name);

}  // namespace korvane::files
