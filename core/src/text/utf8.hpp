#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::text {

// Replaces every maximal ill-formed subsequence with U+FFFD, the way browsers and
// most runtimes decode "lossily", so texts built from foreign bytes are always valid.
std::string lossy_utf8(std::string_view bytes);

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF; the caller keeps surrogates out).
void append_utf8(std::string& out, char32_t cp);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// A continuation byte (10xxxxxx) never starts a character.
constexpr bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The longest cut of `text` at most `most` bytes long that does not split a character (0 when
// the first `most` + 1 bytes are all continuation bytes); the whole size when the text is shorter.
constexpr std::size_t utf8_cut(std::string_view text, std::size_t most) {
  if (text.size() <= most) return text.size();
  std::size_t cut = most;
  while (cut > 0 && is_utf8_continuation(static_cast<unsigned char>(text[cut]))) --cut;
  return cut;
}

}  // namespace korvane::text
