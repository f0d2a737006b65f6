#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "text/decode.hpp"
#include "text/node.hpp"

namespace korvane::text {

// A quick reader of JSON text into nodes, which parse_json tries before the reference reader.
// For every text it reads it gives the very tree the reference reader gives (and, when a key is
// repeated and `duplicate_key_is_error`, its very message). It reads only what it is sure of:
// for any other text (a syntax error, nesting at the limit, a byte order mark, a number it would
// have to read under another locale's decimal point, …) it gives nothing, and the reference
// reader is to read the whole text, so that every message stays that reader's own.
std::optional<std::expected<NodePtr, std::string>> read_json_nodes(std::string_view json, JsonOptions options);

// Sorts the members of an object by key (byte order) and keeps the last of a repeated key.
// Returns the repeated key, if any.
std::optional<std::string> settle_object(Node& object);

}  // namespace korvane::text
