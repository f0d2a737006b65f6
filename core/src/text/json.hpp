#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace korvane::text {

// Compact JSON text; invalid UTF-8 inside strings is written as U+FFFD instead of throwing.
std::string json_compact(const nlohmann::ordered_json& value);
// Pretty JSON text with two-space indentation (files and bundles).
std::string json_pretty(const nlohmann::ordered_json& value);

}  // namespace korvane::text
