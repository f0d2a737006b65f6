#pragma once
// What the update commands tell the page: the release on offer and the download's progress.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace korvane::desktop::commands {

// A release offered to the page.
struct UpdateInfoDto {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // "2025-01-31 9:05:00.0 +00:00:00"
};
nlohmann::ordered_json to_json(const UpdateInfoDto& info);

// The payload of "update:progress".
struct UpdateProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
};
nlohmann::ordered_json to_json(const UpdateProgress& progress);

}  // namespace korvane::desktop::commands
