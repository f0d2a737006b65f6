#pragma once
// What a documentation export answers: the file it wrote and the exporter's warnings.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::desktop::commands {

// The file written by a documentation export and the exporter's warnings.
struct ExportResultDto {
  std::string path;
  std::vector<std::string> warnings;
  bool operator==(const ExportResultDto&) const = default;
};

// {"path","warnings"}.
nlohmann::ordered_json to_json(const ExportResultDto& result);

}  // namespace korvane::desktop::commands
