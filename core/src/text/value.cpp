#include "text/value.hpp"

#include <limits>

namespace korvane::text {

Value Value::null() { return Value{}; }

Value Value::of_bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

Value Value::of_int(std::int64_t i) {
  Value v;
  v.kind = Kind::Int;
  v.int_value = i;
  return v;
}

Value Value::of_uint(std::uint64_t u) {
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return of_int(static_cast<std::int64_t>(u));
  }
  Value v;
  v.kind = Kind::UInt;
  v.uint_value = u;
  return v;
}

Value Value::of_float(double f) {
  Value v;
  v.kind = Kind::Float;
  v.float_value = f;
  return v;
}

Value Value::of_string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

Value Value::seq() {
  Value v;
  v.kind = Kind::Seq;
  return v;
}

Value Value::map() {
  Value v;
  v.kind = Kind::Map;
  return v;
}

Value Value::seq(std::vector<Value> items) {
  Value v;
  v.kind = Kind::Seq;
  v.items = std::move(items);
  return v;
}

Value Value::map(std::vector<ValueEntry> entries) {
  Value v;
  v.kind = Kind::Map;
  v.entries = std::move(entries);
  return v;
}

Value Value::tagged(std::string tag, Value inner) {
  Value v;
  v.kind = Kind::Tagged;
  v.text = std::move(tag);
  v.items.push_back(std::move(inner));
  return v;
}

Value& Value::add(std::string key, Value value) {
  entries.push_back(ValueEntry{of_string(std::move(key)), std::move(value)});
  return *this;
}

bool Value::operator==(const Value& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::Null: return true;
    case Kind::Bool: return boolean == o.boolean;
    case Kind::Int: return int_value == o.int_value;
    case Kind::UInt: return uint_value == o.uint_value;
    // NaN equals NaN here: a body holding .nan is the same body after a round trip.
    case Kind::Float: return float_value == o.float_value || (float_value != float_value && o.float_value != o.float_value);
    case Kind::String: return text == o.text;
    case Kind::Seq: return items == o.items;
    case Kind::Map: return entries == o.entries;
    case Kind::Tagged: return text == o.text && items == o.items;
  }
  return false;
}

}  // namespace korvane::text
