#pragma once
// The key and value pairs of a form body (body mode urlencoded).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/request.hpp"

namespace korvane::model::request {

using FormPair = std::pair<std::string, std::string>;

// A text body gives its "k=v" pieces (split at line feeds and "&", trimmed, empty ones dropped); a
// mapping gives one pair per entry in its order. Anything else, or no body, gives no pairs. Nothing
// is percent-decoded.
std::vector<FormPair> urlencoded_pairs(const std::optional<Value>& body);

}  // namespace korvane::model::request
