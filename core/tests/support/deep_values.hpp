#pragma once
// Deeply nested JSON texts for the tests that feed them to everything that reads or walks values.
#include <cstddef>
#include <string>

namespace korvane::testing {

enum class Shape { Arrays, Objects };

// `depth` arrays around 1, or `depth` objects {"a": …} around 1.
inline std::string deep_text(Shape shape, std::size_t depth) {
  std::string out;
  if (shape == Shape::Arrays) {
    out.append(depth, '[');
    out += '1';
    out.append(depth, ']');
  } else {
    out.reserve(6 * depth + 1);
    for (std::size_t i = 0; i < depth; ++i) out += "{\"a\":";
    out += '1';
    out.append(depth, '}');
  }
  return out;
}

struct Deep {
  const char* name;
  Shape shape;
  std::size_t depth;
};
inline constexpr Deep kDeep[] = {
    {"100,000 arrays", Shape::Arrays, 100'000},
    {"1,000,000 arrays", Shape::Arrays, 1'000'000},
    {"100,000 objects", Shape::Objects, 100'000},
    {"1,000,000 objects", Shape::Objects, 1'000'000},
};

}  // namespace korvane::testing
