/*
 * Builds Value trees through named constructors, compares them structurally and rebuilds them with
 * every string changed. map_strings recurses depth first, passes keys as well as values through
 * the change and stops at the first error; within a map, keys that end up equal merge into one
 * entry.
 */
#include "text/value.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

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

// A number that fits int64 becomes Int, so it matches of_int of the same number under operator==,
// which compares kinds first: of_uint(5) == of_int(5).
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

// The tag lives in `text` and the single inner value in items[0]; operator== compares both.
Value Value::tagged(std::string tag, Value inner) {
  Value v;
  v.kind = Kind::Tagged;
  v.text = std::move(tag);
  v.items.push_back(std::move(inner));
  return v;
}

// Appends without looking for an existing key, so adding a key twice gives two entries; returns
// *this so calls chain.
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
    // Sequences and maps compare element by element in order, so a map holding the same entries in
    // another order is unequal.
    case Kind::Seq: return items == o.items;
    case Kind::Map: return entries == o.entries;
    case Kind::Tagged: return text == o.text && items == o.items;
  }
  return false;
}

std::expected<Value, AppError> map_strings(const Value& value, const StringChange& change) {
  using Kind = Value::Kind;
  switch (value.kind) {
    case Kind::String: {
      auto changed = change(value.text);
      // Nothing partial is returned: the change's first error ends the whole walk.
      if (!changed) return std::unexpected(std::move(changed.error()));
      return Value::of_string(std::move(*changed));
    }
    case Kind::Seq: {
      std::vector<Value> items;
      items.reserve(value.items.size());
      for (const auto& item : value.items) {
        auto changed = map_strings(item, change);
        if (!changed) return std::unexpected(std::move(changed.error()));
        items.push_back(std::move(*changed));
      }
      return Value::seq(std::move(items));
    }
    case Kind::Map: {
      std::vector<ValueEntry> entries;
      entries.reserve(value.entries.size());
      // Text keys (nearly all of them) are found by index, so large bodies stay linear.
      std::unordered_map<std::string, std::size_t> text_keys;
      for (const auto& entry : value.entries) {
        auto key = map_strings(entry.key, change);
        if (!key) return std::unexpected(std::move(key.error()));
        auto item = map_strings(entry.value, change);
        if (!item) return std::unexpected(std::move(item.error()));
        // A repeated key, or two keys the change made equal, keeps the first key's slot and the
        // last value: keys a, b, a with values 1, 2, 3 give a: 3, b: 2.
        if (key->kind == Kind::String) {
          auto [at, fresh] = text_keys.try_emplace(key->text, entries.size());
          if (!fresh) {
            entries[at->second].value = std::move(*item);
            continue;
          }
        } else {
          // Other keys are searched linearly among the entries kept so far; a string entry never
          // matches them since kinds differ.
          auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.key == *key; });
          if (same != entries.end()) {
            same->value = std::move(*item);
            continue;
          }
        }
        entries.push_back(ValueEntry{std::move(*key), std::move(*item)});
      }
      return Value::map(std::move(entries));
    }
    // Null, Bool, numbers and Tagged come back as they are; strings inside a Tagged value are not
    // changed.
    default: return value;
  }
}

}  // namespace korvane::text
