#pragma once
// What the fuzz targets share: a failed property ends the run with the input saved.
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace korvane::fuzz {

inline void check(bool property) {
  if (!property) std::abort();
}

// JSON has no text for an infinite number: one too large for a double reads as infinity and is
// written as null, so such a value cannot come back unchanged.
inline bool holds_infinity(const nlohmann::json& j) {
  if (j.is_number_float()) return !std::isfinite(j.get<double>());
  for (const auto& item : j) {
    if ((item.is_structured() || item.is_number_float()) && holds_infinity(item)) return true;
  }
  return false;
}

}  // namespace korvane::fuzz
