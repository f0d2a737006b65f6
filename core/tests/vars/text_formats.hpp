/*
 * Two format checks for strings, each a single pass over fixed character positions that answers
 * false at the first character out of place.
 */
#pragma once
#include <string_view>

namespace korvane::vars {

// 8-4-4-4-12 lower-case hex with version 4 and the RFC 4122 variant.
inline bool is_uuid_v4(std::string_view s) {
  // Exactly 36 characters: 32 hex digits plus 4 dashes.
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = s[i];
    // A dash must sit at 8, 13, 18 and 23 and nowhere else, so a dash elsewhere or a digit at a
    // dash position both fail.
    if (dash != (c == '-')) return false;
    // Only lower-case hex passes, so "A" to "F" are refused.
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Index 14 is the version digit and index 19 the variant digit, so "...-4abc-9def-..." passes
  // while "...-4abc-cdef-..." fails.
  return s[14] == '4' && std::string_view("89ab").find(s[19]) != std::string_view::npos;
}

// YYYY-MM-DDTHH:MM:SS, an optional fraction of 1 to 9 digits not ending in 0, then "Z".
inline bool is_rfc3339_utc(std::string_view s) {
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
  // The 19-character shape plus the closing "Z" gives a minimum length of 20.
  if (s.size() < shape.size() + 1 || s.back() != 'Z') return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != shape[i]) return false;
  }
  // Everything between the seconds and the final "Z"; a 24-character input gives the 4 characters
  // at 19 to 22, such as ".125".
  std::string_view fraction = s.substr(shape.size(), s.size() - shape.size() - 1);
  if (fraction.empty()) return true;
  // A size of 2 to 10 is the dot plus 1 to 9 digits; ".5" passes, ".50" fails for its trailing
  // zero, and a lone "." fails for its size.
  if (fraction[0] != '.' || fraction.size() < 2 || fraction.size() > 10 || fraction.back() == '0') return false;
  // After the dot only digits may follow, so ".1a" fails.
  return fraction.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace korvane::vars
