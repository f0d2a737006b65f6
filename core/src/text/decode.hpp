#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/node.hpp"
#include "text/value.hpp"

// The typed decoding layer shared by every record reader, for YAML and JSON sources alike.
// A record is decoded by a function `T decode_x(Reader&, const Node&)` built from the helpers
// below; a failure unwinds to the entry point (decode_yaml / decode_json), which returns the
// message. The messages are those of the record readers: "missing field `name`",
// "duplicate field `x`", "invalid type: integer `5`, expected a string", "unknown variant `get`,
// expected one of `GET`, …", "invalid length 2, expected struct Request with 14 elements",
// "invalid value: integer `70000`, expected u16".
namespace korvane::text {

enum class Source { Yaml, Json };

// How JSON source text is turned into nodes.
struct JsonOptions {
  // Whether a key repeated in one object is an error ("duplicate key `x`"); otherwise the last wins.
  bool duplicate_key_is_error = false;
  // The found part of an invalid-type message for a null: record readers say "unit value",
  // the argument readers of the bridge may prefer "null".
  std::string_view null_found = "unit value";
};

// One field of a record, in declaration order.
struct Field {
  std::string_view key;
  bool required = false;
};

class Reader {
 public:
  explicit Reader(Source source, JsonOptions json = {}) : source_(source), json_(json) {}
  Source source() const { return source_; }
  bool yaml() const { return source_ == Source::Yaml; }

  // Ends the decoding with `message` at `at` (the path is the current one).
  [[noreturn]] void fail(const Node& at, std::string message);
  [[noreturn]] void invalid_type(const Node& found, std::string_view expected);
  [[noreturn]] void invalid_value(const Node& found, std::string_view expected);
  [[noreturn]] void invalid_length(const Node& at, std::size_t length, std::string_view expected);
  // "integer `5`", "string \"x\"", "unit value", "sequence", "map", …
  std::string found(const Node& node) const;

  // An optional value is none: missing, YAML empty or plain null, JSON null.
  bool is_null(const Node& node) const;
  bool is_empty_yaml(const Node& node) const { return yaml() && node.style == Node::Style::Empty; }

  // A text field: in YAML the text of any scalar as written, in JSON a string.
  std::string text(const Node& node);
  // A text that must be a real string: in YAML a quoted/block scalar or a plain one typed as text.
  std::string strict_text(const Node& node);
  // A map from text to text (the last of a repeated key wins); a YAML empty value is the empty map.
  TextMap text_map(const Node& node);
  // A list: `each` is called for every element with the path extended by its index.
  void list(const Node& node, const std::function<void(const Node&)>& each);
  // One of `forms` exactly; returns its index.
  std::size_t enumeration(const Node& node, std::span<const std::string_view> forms);
  std::size_t enumeration(const Node& node, std::initializer_list<std::string_view> forms) {
    return enumeration(node, std::span<const std::string_view>(forms.begin(), forms.size()));
  }
  // A whole number from 0 to `max`, `type` is "u8", "u16", "u64".
  std::uint64_t unsigned_int(const Node& node, std::uint64_t max, std::string_view type);
  bool boolean(const Node& node);  // expected "a boolean"
  // A structured value (a body); a YAML mapping that repeats a key fails.
  Value value(const Node& node);
  // The checks of `value` alone, with the same failures, when the value itself is not needed.
  void check_value(const Node& node);

  // Reads a record: a mapping, or (JSON only) the array form. `on_field` is called with the
  // field's index for each field key met (path extended by the key), in the order of the input;
  // a field key given twice fails with "duplicate field"; unknown keys are skipped. Afterwards
  // the required fields are tested in declaration order. An empty YAML value is read as an empty
  // mapping (a list item or a record-valued field with nothing after it, an empty document);
  // test for null first where the field is optional. `expected` names the record in messages:
  // "struct Request" ("invalid type: sequence, expected struct Request", "… with 14 elements").
  void record(const Node& node, std::string_view expected, std::span<const Field> fields,
              const std::function<void(std::size_t, const Node&)>& on_field);
  void record(const Node& node, std::string_view expected, std::initializer_list<Field> fields,
              const std::function<void(std::size_t, const Node&)>& on_field) {
    record(node, expected, std::span<const Field>(fields.begin(), fields.size()), on_field);
  }
  // "struct Request with 14 elements", "struct variant Auth::Bearer with 1 element".
  static std::string with_elements(std::string_view expected, std::size_t count);

  // Path handling for hand-written readers.
  void push_key(std::string key) { path_.push_back({std::move(key), 0, false}); }
  void push_index(std::size_t index) { path_.push_back({{}, index, true}); }
  void pop() { path_.pop_back(); }
  std::string path_text() const;
  // Lists `forms` as the unknown-variant message does ("`a` or `b`", "one of `a`, `b`, `c`").
  static std::string expected_forms(std::span<const std::string_view> forms);

 private:
  struct Step {
    std::string key;
    std::size_t index;
    bool is_index;
  };
  Source source_;
  JsonOptions json_;
  std::vector<Step> path_;
};

// The message of a failed decoding, with path and position for YAML.
struct DecodeFailure {
  std::string message;
  std::string path;
  Mark mark;
  std::string text(Source source) const;
};

// JSON text to nodes (object members in ascending byte order of their keys, the last of a
// repeated key kept unless `duplicate_key_is_error`); nesting is limited like YAML's.
std::expected<NodePtr, std::string> parse_json(std::string_view json, JsonOptions options = {});
// The reference reader of JSON text to nodes: the library's parser, whose messages are the ones
// users see. parse_json gives its result for every text; for most it gets there by a quicker way.
std::expected<NodePtr, std::string> parse_json_reference(std::string_view json, JsonOptions options = {});
// An already parsed JSON value to nodes (fails only when nested too deeply).
std::expected<NodePtr, std::string> json_node(const nlohmann::json& json);
std::expected<NodePtr, std::string> json_node(const nlohmann::ordered_json& json);
// YAML text to nodes. Without a document: an empty mapping when `empty_is_empty_map`, else an error.
std::expected<NodePtr, std::string> parse_yaml(std::string_view yaml, bool empty_is_empty_map);

// Runs `decode` on a node tree; returns the value or the failure's text.
template <class T>
std::expected<T, std::string> decode(Source source, const Node& root, T (*fn)(Reader&, const Node&),
                                     JsonOptions json = {});
std::expected<void, std::string> decode_void(Source source, const Node& root,
                                             const std::function<void(Reader&, const Node&)>& fn,
                                             JsonOptions json = {});

template <class T>
std::expected<T, std::string> decode(Source source, const Node& root, T (*fn)(Reader&, const Node&),
                                     JsonOptions json) {
  T out{};
  auto done = decode_void(source, root, [&](Reader& r, const Node& n) { out = fn(r, n); }, json);
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

// YAML text straight to a record.
template <class T>
std::expected<T, std::string> decode_yaml(std::string_view yaml, T (*fn)(Reader&, const Node&),
                                          bool empty_is_empty_map = false) {
  auto root = parse_yaml(yaml, empty_is_empty_map);
  if (!root) return std::unexpected(std::move(root.error()));
  return decode<T>(Source::Yaml, **root, fn);
}
template <class T>
std::expected<T, std::string> decode_json(const nlohmann::json& json, T (*fn)(Reader&, const Node&),
                                          JsonOptions options = {}) {
  auto root = json_node(json);
  if (!root) return std::unexpected(std::move(root.error()));
  return decode<T>(Source::Json, **root, fn, options);
}
template <class T>
std::expected<T, std::string> decode_json(const nlohmann::ordered_json& json, T (*fn)(Reader&, const Node&),
                                          JsonOptions options = {}) {
  auto root = json_node(json);
  if (!root) return std::unexpected(std::move(root.error()));
  return decode<T>(Source::Json, **root, fn, options);
}

// The bridge form of a structured value (and of every record encoded as one): mappings become
// objects with text keys (other keys as their YAML text), a tagged value {"!tag": value},
// a number that is not finite null.
nlohmann::ordered_json to_json(const Value& value);

}  // namespace korvane::text
