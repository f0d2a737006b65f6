/*
 * Writes an export result as {"path","warnings"}, the warnings an array in their stored order,
 * empty when there are none.
 */
#include "records/export_result.hpp"

namespace korvane::desktop::commands {

nlohmann::ordered_json to_json(const ExportResultDto& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = r.path;
  j["warnings"] = nlohmann::ordered_json::array();
  for (const auto& w : r.warnings) j["warnings"].push_back(w);
  return j;
}

}  // namespace korvane::desktop::commands
