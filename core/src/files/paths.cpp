/*
 * Holds small path checks and io_error builders for the file layer. The NUL check runs first
 * because the C calls would see only the text before the NUL.
 */
#include "files/paths.hpp"

#include <sys/stat.h>

#include <string>

namespace korvane::files {

bool holds_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

bool has_yaml_extension(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  // dot == 0 refuses a name such as ".yaml". The comparison is case-sensitive, so "a.YAML" fails.
  if (dot == std::string_view::npos || dot == 0) return false;
  return file_name.substr(dot + 1) == "yaml";
}

bool exists_following_links(const std::filesystem::path& p) {
  if (holds_nul(p)) return false;
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::unexpected<AppError> io_failure(const std::filesystem::path& path, int err) {
  return std::unexpected(AppError::io(path, os_error_text(err)));
}

std::unexpected<AppError> nul_failure(const std::filesystem::path& path) {
  return std::unexpected(AppError::io(path, std::string(kNulInPath)));
}

}  // namespace korvane::files
