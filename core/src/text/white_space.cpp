/*
 * Trims Unicode White_Space code points from either end of UTF-8 text, decoding one code point at
 * a time; the end trim walks back over continuation bytes to reach each last code point's lead
 * byte, and the start trim finishes by calling it.
 */
#include "text/white_space.hpp"

#include <cstddef>

#include "text/utf8.hpp"

namespace korvane::text {
namespace {

using std::size_t;

// Decodes the code point starting at `i` (no validation beyond the lead byte's length).
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the text is read as its lead byte alone.
  if (i + n > s.size()) n = 1;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    size_t len;
    if (!is_white_space(decode_at(text, 0, len))) break;
    text.remove_prefix(len);
  }
  return trim_end_white_space(text);
}

std::string_view trim_end_white_space(std::string_view text) {
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && is_utf8_continuation(static_cast<unsigned char>(text[start]))) --start;
    size_t len;
    const char32_t cp = decode_at(text, start, len);
    // Stops when the decoded sequence does not end exactly at the text's end; for a trailing
    // "\xC2\xA0", start is the 0xC2 and len is 2, so the no-break space is removed.
    if (start + len != text.size() || !is_white_space(cp)) break;
    text.remove_suffix(len);
  }
  return text;
}

}  // namespace korvane::text
