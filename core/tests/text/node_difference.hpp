#pragma once
// Deep comparison of node trees, for the tests and the fuzz target that hold two JSON readers to
// the same trees.
#include <bit>
#include <cstdint>
#include <string>

#include "text/node.hpp"

namespace korvane::testing {

// The first thing in which two trees differ, with where it is ("$.entries[0].value[2]: text"), or
// empty when they are alike in every field a reader sets. Floats compare by their bits, so that
// -0.0 and 0.0 differ.
inline std::string node_difference(const text::Node& a, const text::Node& b, const std::string& at = "$") {
  using text::Node;
  auto differ = [&](const char* what) { return at + ": " + what; };
  if (a.kind != b.kind) return differ("kind");
  if (a.style != b.style) return differ("style");
  if (a.boolean != b.boolean) return differ("boolean");
  if (a.int_value != b.int_value) return differ("int_value");
  if (a.uint_value != b.uint_value) return differ("uint_value");
  if (std::bit_cast<std::uint64_t>(a.float_value) != std::bit_cast<std::uint64_t>(b.float_value)) {
    return differ("float_value");
  }
  if (a.text != b.text) return differ("text");
  if (a.tag != b.tag) return differ("tag");
  if (a.mark.line != b.mark.line || a.mark.column != b.mark.column) return differ("mark");
  if (a.repeated_key != b.repeated_key) return differ("repeated_key");
  if (a.key_repeated != b.key_repeated) return differ("key_repeated");
  if (a.items.size() != b.items.size()) return differ("number of items");
  if (a.entries.size() != b.entries.size()) return differ("number of entries");
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (auto d = node_difference(*a.items[i], *b.items[i], at + "[" + std::to_string(i) + "]"); !d.empty()) return d;
  }
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    const std::string entry = at + ".entries[" + std::to_string(i) + "]";
    if (auto d = node_difference(*a.entries[i].first, *b.entries[i].first, entry + ".key"); !d.empty()) return d;
    if (auto d = node_difference(*a.entries[i].second, *b.entries[i].second, entry + ".value"); !d.empty()) return d;
  }
  return {};
}

}  // namespace korvane::testing
