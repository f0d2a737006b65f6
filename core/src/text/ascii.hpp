#pragma once
// ASCII byte classes, case mapping and hexadecimal digits: the one home of these helpers.
// Protocol texts (URLs, header and cookie names, media types) are ASCII by definition, so these
// never consult the locale, whose tolower and isalpha may treat bytes above 0x7F as letters.
// The classifiers take an int so that a char, an unsigned char or a code point may be asked
// alike; anything outside ASCII (a negative char included) is in no class.
#include <algorithm>
#include <string>
#include <string_view>

namespace korvane::text {

// Digits for writing a byte or a number in hexadecimal.
inline constexpr char kHexUpper[] = "0123456789ABCDEF";
inline constexpr char kHexLower[] = "0123456789abcdef";

constexpr bool ascii_is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool ascii_is_upper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool ascii_is_alpha(int c) { return ascii_is_upper(c) || (c >= 'a' && c <= 'z'); }
constexpr bool ascii_is_alnum(int c) { return ascii_is_alpha(c) || ascii_is_digit(c); }
constexpr bool ascii_is_hex_digit(int c) {
  return ascii_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hexadecimal digit of either case, -1 for any other character.
constexpr int ascii_hex_value(int c) {
  if (ascii_is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A character of an HTTP token (a method, a header name, a media type, a cookie name): a letter,
// a digit or one of !#$%&'*+-.^_`|~.
constexpr bool ascii_is_token_char(int c) {
  if (ascii_is_alnum(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// A whole token: one or more token characters.
constexpr bool ascii_is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return ascii_is_token_char(c); });
}

// Protocol names (headers, cookie attributes) compare without regard to ASCII case, never by locale.
constexpr char ascii_lower(char c) { return ascii_is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Each byte as two lower-case hex digits, as digests and ids are shown.
inline std::string hex_lower(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    out.push_back(kHexLower[c >> 4]);
    out.push_back(kHexLower[c & 15]);
  }
  return out;
}

// RFC 3986's unreserved characters: letters, digits and "-", ".", "_", "~".
constexpr bool ascii_is_unreserved(int c) { return ascii_is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Every byte but the unreserved ones and `kept` as "%XX" with upper-case hex digits.
inline std::string percent_encode_reserved(std::string_view bytes, char kept = '\0') {
  std::string out;
  out.reserve(bytes.size());
  for (const unsigned char c : bytes) {
    if (ascii_is_unreserved(c) || (kept != '\0' && c == static_cast<unsigned char>(kept))) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHexUpper[c >> 4]);
      out.push_back(kHexUpper[c & 15]);
    }
  }
  return out;
}

inline bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace korvane::text
