#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "text/node.hpp"
#include "text/value.hpp"

// The YAML reader (over libyaml's events) and our own YAML writer, whose output is byte-exact.
namespace korvane::text {

struct YamlError {
  std::string message;  // without position
  Mark mark;
};

// Limits that keep a crafted file from exhausting memory or the stack.
inline constexpr int kMaxYamlDepth = 128;
inline constexpr std::size_t kMaxAliasExpansion = 100000;

struct YamlRead {
  NodePtr root;                     // null when there was no document (empty input, comments only)
  std::optional<YamlError> error;
};

// Reads one YAML document. Plain scalars are typed by the core schema (null, booleans, integers
// in decimal/0x/0o/0b with optional sign, floats); quoted and block scalars are texts.
// A second document is an error.
YamlRead read_yaml(std::string_view text);

// How a plain scalar's text is typed by the reader.
Node::Kind plain_scalar_kind(std::string_view text);

// The YAML text of `value`: block style, two spaces per level, sequences at their key's column,
// texts quoted or written as literal blocks so that they read back unchanged. Invalid UTF-8 in a
// text is written as U+FFFD.
std::string write_yaml(const Value& value);

// The structured value of a node tree. A mapping that repeats a key fails: the result is the
// repeated key's node, and its message is duplicate_entry_message(key).
const Node* node_to_value(const Node& node, Value& out);
// The same check alone, building no value: the repeated key's node, or null.
const Node* repeated_key(const Node& node);
std::string duplicate_entry_message(const Node& key);

}  // namespace korvane::text
