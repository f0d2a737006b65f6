#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "script/flow.hpp"
#include "vars/capture.hpp"

namespace korvane::desktop::commands {

// The result of request_send; every key always written.
struct HttpResponseDto {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::uint64_t body_size = 0;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> error;
  std::optional<std::string> error_code;
  std::vector<vars::capture::Captured> captured;
  script::flow::Report script;

  nlohmann::ordered_json to_json() const&;
  // The same, moving the body into the JSON value instead of copying it.
  nlohmann::ordered_json to_json() &&;
};

}  // namespace korvane::desktop::commands
