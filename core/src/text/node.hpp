#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvane::text {

// Where a value stands in a YAML text, counted from 1.
struct Mark {
  int line = 0;  // 0: unknown (JSON)
  int column = 0;
};

struct Node;
using NodePtr = std::shared_ptr<const Node>;

// A read document value (YAML or JSON) before it is turned into a record. Aliases share nodes.
struct Node {
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Seq, Map };
  // How a scalar was written: typed readers that take "any scalar's text" need to know it.
  enum class Style : std::uint8_t { Plain, Quoted, Empty, Json };

  Kind kind = Kind::Null;
  Style style = Style::Json;
  bool boolean = false;
  std::int64_t int_value = 0;
  std::uint64_t uint_value = 0;  // UInt: numbers above the largest Int
  double float_value = 0;
  std::string text;  // a scalar's text as written (for JSON: the string, or the number's text)
  std::string tag;   // an explicit tag other than the core ones ("!point"), else empty
  std::vector<NodePtr> items;                         // Seq
  std::vector<std::pair<NodePtr, NodePtr>> entries;   // Map, in the order read
  Mark mark;
  // JSON objects: the first key given more than once (only its last value is kept), else empty.
  std::string repeated_key;
  // Whether a JSON object gave a key more than once: the repeated key may be the empty text.
  bool key_repeated = false;

  bool is_scalar() const { return kind != Kind::Seq && kind != Kind::Map; }
  bool is_string() const { return kind == Kind::String; }
};

}  // namespace korvane::text
