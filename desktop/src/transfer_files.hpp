#pragma once
// The files that imports read and exports write, named by the user: an export's destination
// checked, an export written whole, an import's source read whole.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace korvane::desktop::commands {

// The file an export is written to: `destination` trimmed, absolute, with a file name, in an
// existing folder (resolved through links). Nothing is created or tested at the file itself.
std::expected<std::filesystem::path, AppError> export_destination(std::string_view destination);

// The whole file at `path` as UTF-8 text; "io_error" for `path` when it cannot be read or is not UTF-8.
std::expected<std::string, AppError> read_source_file(const std::filesystem::path& path);

// Writes a whole export file through a temporary file renamed over it; "io_error" for `path`.
std::expected<void, AppError> write_export_file(const std::filesystem::path& path, std::string_view text);

}  // namespace korvane::desktop::commands
