#pragma once
// The read-only view the importers take of a foreign JSON or YAML document: one node tree for both
// (text::Node), with the lookups the importers share. A YAML tag sits on the node it tags, so every
// lookup below "looks through" tags.
#include <expected>
#include <string>
#include <string_view>

#include "text/node.hpp"
#include "text/value.hpp"

namespace korvane::import::doc {

using text::Node;
using text::NodePtr;

// A JSON text; object members in ascending byte order of their keys, the last of a repeated key kept.
std::expected<NodePtr, std::string> read_json(std::string_view json);
// One YAML document (JSON texts read the same way); mappings in document order. No document at all
// (an empty text) is an error.
std::expected<NodePtr, std::string> read_yaml(std::string_view yaml);
// Detection's reading: JSON when the text is JSON, else YAML (a JSON text reads alike either way).
std::expected<NodePtr, std::string> read_any(std::string_view text);

// The tree with every mapping's entries in ascending byte order of their key texts, the last of a
// repeated key kept (the generic value some importers are specified over).
NodePtr sorted(const NodePtr& node);

// The value under the key written `key` (a scalar key, by its text) of a mapping (first match), else null.
const Node* find(const Node* node, std::string_view key);
bool has(const Node* node, std::string_view key);
bool is_map(const Node* node);
bool is_seq(const Node* node);
bool is_string(const Node* node);
// The string's text, else null.
const std::string* string_of(const Node* node);
// True when the node is the boolean `b`.
bool is_bool(const Node* node, bool b);

// The compact JSON text of a node: object keys in ascending byte order, a YAML tag dropped.
std::string compact_json(const Node& node);

// The structured value of a node (tags kept, mappings in node order; a key given twice keeps its
// last value at its first place). With `sort_keys`, mappings in ascending byte order of key texts.
text::Value to_value(const Node& node, bool sort_keys = false);

}  // namespace korvane::import::doc
