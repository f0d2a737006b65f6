/*
 * Writes request_send's result as a JSON object, its keys in a fixed order and absent errors as
 * null.
 */
#include "records/response_dto.hpp"

namespace korvane::desktop::commands {

// Copies the whole record, body included, and hands the copy to the moving overload, so both
// produce identical JSON.
nlohmann::ordered_json HttpResponseDto::to_json() const& { return HttpResponseDto(*this).to_json(); }

nlohmann::ordered_json HttpResponseDto::to_json() && {
  nlohmann::ordered_json j;
  j["status"] = status;
  j["headers"] = nlohmann::ordered_json::array();
  // Each header is a two-element array, so repeated names and their order survive.
  for (const auto& [name, value] : headers) j["headers"].push_back(nlohmann::ordered_json::array({name, value}));
  j["body"] = std::move(body);
  j["bodySize"] = body_size;
  j["durationMs"] = duration_ms;
  j["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  j["errorCode"] = error_code ? nlohmann::ordered_json(*error_code) : nlohmann::ordered_json(nullptr);
  j["captured"] = nlohmann::ordered_json::array();
  for (const auto& c : captured) j["captured"].push_back(vars::capture::to_json(c));
  j["script"] = script.to_json();
  return j;
}

}  // namespace korvane::desktop::commands
