#pragma once
// Runs the OpenAPI validator kept beside these tests (its packages come from `npm ci` there).
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace korvane::export_::testing {

// Whether the validator accepted every file, and what it printed.
inline std::pair<bool, std::string> validate(const std::vector<std::filesystem::path>& files) {
  const auto script = std::filesystem::path(KORVANE_SOURCE_DIR) / "core/tests/export/validator/validate.mjs";
  std::string command = "node '" + script.string() + "'";
  for (const auto& f : files) command += " '" + f.string() + "'";
  command += " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {false, "cannot run node"};
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  return {::pclose(pipe) == 0, out};
}

}  // namespace korvane::export_::testing
