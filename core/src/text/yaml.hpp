#pragma once
#include <cstdint>
#include <memory>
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
// The value of a plain scalar as the reader types it: null, a boolean, a number or a text.
Value plain_scalar_value(std::string_view text);

// The events of one YAML document, for the quick readers of records that build no node tree: scalars
// without tag or anchor, and the starts and ends of sequences and mappings. Whatever such a reader
// leaves to read_yaml stops them for good with Declined: a parser failure, an alias, an anchor, a
// tag, nesting deeper than 64 levels, a stream without a document or with a second one.
class YamlEvents {
 public:
  enum class Type : std::uint8_t { Scalar, SeqStart, MapStart, End, Declined };

  explicit YamlEvents(std::string_view text);
  ~YamlEvents();
  YamlEvents(const YamlEvents&) = delete;
  YamlEvents& operator=(const YamlEvents&) = delete;

  // Moves to the next event of the document; there is none after the end of its root value.
  Type next();
  Type type() const { return type_; }
  // The current scalar's text, valid until the next move, and whether it was written plain (plain
  // scalars are typed by the core schema; an empty plain one is the value left out after "key:").
  std::string_view text() const { return text_; }
  bool plain() const { return plain_; }
  bool empty_plain() const { return type_ == Type::Scalar && plain_ && text_.empty(); }
  // Passes over the value that begins with the current event; false when declined on the way.
  bool skip();
  // The structured value that begins with the current event, through its end, as node_to_value
  // gives it; false when declined, or when a mapping repeats a key (read_yaml names it).
  bool value(Value& out);
  // After the root value: true when the stream ends with its document.
  bool finish();

 private:
  Type decline() { return type_ = Type::Declined; }
  bool gather(Value& out);
  struct State;
  std::unique_ptr<State> state_;
  Type type_ = Type::Declined;
  std::string_view text_;
  bool plain_ = false;
  bool done_ = false;  // the root value is complete
  int depth_ = 0;
};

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
