/*
 * Writes the update offer and the download progress as JSON; an absent value is written as null,
 * so every key is always present.
 */
#include "records/update_dto.hpp"

namespace korvane::desktop::commands {

nlohmann::ordered_json to_json(const UpdateInfoDto& info) {
  nlohmann::ordered_json out;
  out["version"] = info.version;
  out["currentVersion"] = info.current_version;
  out["notes"] = info.notes ? nlohmann::ordered_json(*info.notes) : nlohmann::ordered_json();
  out["date"] = info.date ? nlohmann::ordered_json(*info.date) : nlohmann::ordered_json();
  return out;
}

nlohmann::ordered_json to_json(const UpdateProgress& progress) {
  nlohmann::ordered_json out;
  out["downloaded"] = progress.downloaded;
  // total is null when absent; downloaded is always a number.
  out["total"] = progress.total ? nlohmann::ordered_json(*progress.total) : nlohmann::ordered_json();
  return out;
}

}  // namespace korvane::desktop::commands
