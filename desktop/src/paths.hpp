#pragma once
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace korvane::desktop {

// The checks every command runs on a path argument before touching the file system: the path
// must be absolute and name an existing folder (or regular file); the answer is its canonical
// form (links resolved, no "." or ".."). The argument is used exactly as sent, never trimmed.
// `status`, when given, gets the folder's status as the check saw it.
std::expected<std::filesystem::path, AppError> existing_dir(std::string_view path, struct stat* status = nullptr);
std::expected<std::filesystem::path, AppError> existing_file(std::string_view path);

// `path` with every link resolved and no "." or ".." left (realpath), or "io_error" for `path` with
// the system's reason. Nothing else is checked: the caller tests what it finds there.
std::expected<std::filesystem::path, AppError> resolved_path(const std::filesystem::path& path);

// One line for an error shown inside a result record: the message, plus ": " and the detail
// when there is one. The code is left out.
std::string readable_error(const AppError& error);

}  // namespace korvane::desktop

namespace korvane::desktop {

// Whether two path texts name the same path component by component: doubled and trailing
// separators and inner "." components make no difference; case and links do.
bool same_path(std::string_view a, std::string_view b);

// Whether two paths are one after lexical normalisation: doubled and trailing separators, "." and
// ".." make no difference; case and links do. How the sync settings and commands match a workspace.
bool same_lexical_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace korvane::desktop
