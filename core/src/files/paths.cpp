#include "files/paths.hpp"

#include <string>

namespace korvane::files {

bool holds_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

bool has_yaml_extension(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return file_name.substr(dot + 1) == "yaml";
}

}  // namespace korvane::files
