#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "error.hpp"

namespace korvane::text {

// A map from text to text: one value per key, keys in ascending byte order.
using TextMap = std::map<std::string, std::string>;

struct ValueEntry;

// A structured value as YAML can hold it: the body of a request or of an example.
// Mappings keep the order in which their entries were read.
struct Value {
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Seq, Map, Tagged };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;    // Int
  std::uint64_t uint_value = 0;  // UInt: only for numbers above the largest Int
  double float_value = 0;
  std::string text;               // String; the tag of a Tagged value ("!point")
  std::vector<Value> items;       // Seq; the one tagged value of a Tagged value
  std::vector<ValueEntry> entries;  // Map

  static Value null();
  static Value of_bool(bool b);
  static Value of_int(std::int64_t i);
  static Value of_uint(std::uint64_t u);  // stored as Int when it fits
  static Value of_float(double f);
  static Value of_string(std::string s);
  static Value seq();
  static Value seq(std::vector<Value> items);
  static Value map();
  static Value map(std::vector<ValueEntry> entries);
  static Value tagged(std::string tag, Value inner);

  bool is_null() const { return kind == Kind::Null; }
  // Adds an entry to a Map (no duplicate check: writers build their own maps in key order).
  Value& add(std::string key, Value value);

  bool operator==(const Value& other) const;
};

struct ValueEntry {
  Value key;
  Value value;
  bool operator==(const ValueEntry&) const = default;
};

// `value` with every string in it, map keys included, replaced by `change(text)`: how references
// in a body are expanded. Two keys that come out equal keep the first one's place and the last
// one's value. Other scalars and tagged values are kept as they are; the first failure ends it.
using StringChange = std::function<std::expected<std::string, AppError>(const std::string&)>;
std::expected<Value, AppError> map_strings(const Value& value, const StringChange& change);

}  // namespace korvane::text
