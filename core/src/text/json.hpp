#pragma once
#include <concepts>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvane::text {

// How deeply arrays and objects may nest in JSON read from outside text. A deeper document is
// refused while it is read, before anything deeper is built, so that every value in the system
// stays safe for the recursive operations of the JSON library (copy, compare, conversion).
// Records, bridge arguments, script output and GraphQL variables: as deep as YAML may nest.
inline constexpr std::size_t kMaxJsonDepth = 128;
// Response bodies, which captures pick from: servers' own data may nest further than files do.
inline constexpr std::size_t kMaxBodyJsonDepth = 512;

// The refusal of a document nested deeper than its limit.
inline constexpr std::string_view kJsonTooDeep = "recursion limit exceeded";

// One JSON document (the whole text, nothing after it) as a value; a repeated key keeps its last
// value. Fails with the parser's message, or with kJsonTooDeep when arrays and objects nest
// deeper than `max_depth`.
std::expected<nlohmann::json, std::string> read_json(std::string_view text, std::size_t max_depth);

// Compact JSON text; invalid UTF-8 inside strings is written as U+FFFD instead of throwing.
// The writers walk without recursion, so no depth of value can exhaust the stack.
std::string json_compact(const nlohmann::ordered_json& value);
// The same for a value whose objects are kept in key order: keys come out sorted at every level.
// Only for that exact type, so that other arguments (a text) still mean an ordered value.
template <class J>
  requires std::same_as<J, nlohmann::json>
std::string json_compact(const J& value);
// The compact text appended to `out`, which grows once to hold it: for texts built around a value.
void append_json_compact(std::string& out, const nlohmann::ordered_json& value);
// Pretty JSON text with two-space indentation (files and bundles).
std::string json_pretty(const nlohmann::ordered_json& value);

// `s` as a quoted JSON string appended to `out`, exactly as the writers above write it (invalid
// UTF-8 as U+FFFD): for texts written piece by piece rather than built as a value first.
void append_json_string(std::string& out, std::string_view s);
// At least the length of what append_json_string appends for `s`, exact when `s` is well-formed
// UTF-8; reads `s` once.
std::size_t json_string_length(std::string_view s);
// Room enough for most strings' escaped form, without reading a large one: the exact length for a
// short string, twice the bytes for a long one (room reserved for it is touched only as written;
// a string that needs more is measured then).
std::size_t json_string_room(std::string_view s);
// The room past the end of its text that append_json_string works in: reserved as well, it lets
// a string be written into the room `out` has, without growing it.
inline constexpr std::size_t kJsonStringSlack = 24;

}  // namespace korvane::text
