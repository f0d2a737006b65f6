#pragma once
// Picks values out of a response for a request's `capture` map: a header, or a place in a JSON body.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/value.hpp"

namespace korvane::vars::capture {

struct Captured {
  std::string name;                  // the variable name
  std::string source;                // the expression exactly as stored
  std::optional<std::string> value;  // none when the expression matched nothing
  bool operator==(const Captured&) const = default;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One result per map entry, in key order. The body is parsed as JSON once; a body that is not JSON,
// or whose arrays and objects nest deeper than text::kMaxBodyJsonDepth, leaves every "$" capture
// without a value.
std::vector<Captured> capture_values(const text::TextMap& captures, const Headers& headers, std::string_view body);

// Evaluates one trimmed expression: "header:{name}", "$" or "$" followed by ".member"/"[index]".
std::optional<std::string> capture_one(std::string_view expression, const Headers& headers,
                                       const nlohmann::json* body);

// {"name":…,"source":…,"value":… or null}
nlohmann::ordered_json to_json(const Captured& captured);

}  // namespace korvane::vars::capture
