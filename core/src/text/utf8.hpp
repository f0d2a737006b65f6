#pragma once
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

}  // namespace korvane::text
