/*
 * Checks the ASCII classifiers, case mapping, hexadecimal conversion and case-blind comparison of
 * text/ascii.hpp against definitions built here from explicit character sets. The tests cover all
 * 256 byte values and a few larger code points. The member helper is the shared oracle: it admits
 * only bytes below 0x80 that are found in a set, so every byte with the high bit set must fall in
 * no class.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/ascii.hpp"

namespace korvane::text {
namespace {

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";

bool member(std::string_view set, int byte) {
  // For byte 0xE9 the first test fails, so the result is false before the set is searched.
  return byte < 0x80 && set.find(static_cast<char>(byte)) != std::string_view::npos;
}

// Every classifier against its definition, for each of the 256 bytes, asked as an unsigned
// value and as the (possibly negative) char that holds it.
TEST(Ascii, ClassifiesEveryByteByItsDefinition) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const char c = static_cast<char>(b);
    const bool digit = member(kDigits, b);
    const bool upper = member(kUpper, b);
    const bool alpha = upper || member(kLower, b);
    const bool hex = digit || member("abcdefABCDEF", b);
    const bool token = digit || alpha || member(kTokenMarks, b);
    // Where char is signed, static_cast<int>(c) is negative for bytes 0x80 to 0xFF. For example,
    // byte 0xE9 is asked as -23, and each classifier must answer exactly as it does for 233.
    for (int asked : {b, static_cast<int>(c)}) {
      EXPECT_EQ(ascii_is_digit(asked), digit);
      EXPECT_EQ(ascii_is_upper(asked), upper);
      EXPECT_EQ(ascii_is_alpha(asked), alpha);
      EXPECT_EQ(ascii_is_alnum(asked), alpha || digit);
      EXPECT_EQ(ascii_is_hex_digit(asked), hex);
      EXPECT_EQ(ascii_is_token_char(asked), token);
    }
    EXPECT_EQ(ascii_is_token(std::string(1, c)), token);
  }
}

TEST(Ascii, MapsOnlyTheUpperCaseLettersToLowerCase) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const char c = static_cast<char>(b);
    // For 'C' (byte 67), kUpper.find gives 2 and want is kLower[2], which is 'c'. Every other byte
    // must map to itself.
    const char want = member(kUpper, b) ? kLower[kUpper.find(c)] : c;
    EXPECT_EQ(ascii_lower(c), want);
    EXPECT_EQ(ascii_lowercase(std::string(1, c)), std::string(1, want));
    EXPECT_TRUE(ascii_iequals(std::string(1, c), std::string(1, want)));
  }
}

TEST(Ascii, ReadsAndWritesHexadecimalDigits) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    int want = -1;
    // Each branch gives a digit's value: 'b' (98) yields 98 - 97 + 10 = 11. Bytes in none of the
    // sets keep -1.
    if (member(kDigits, b)) want = b - '0';
    if (member("abcdef", b)) want = b - 'a' + 10;
    if (member("ABCDEF", b)) want = b - 'A' + 10;
    EXPECT_EQ(ascii_hex_value(b), want);
    EXPECT_EQ(ascii_hex_value(static_cast<char>(b)), want);
  }
  EXPECT_EQ(std::string_view(kHexUpper), "0123456789ABCDEF");
  EXPECT_EQ(std::string_view(kHexLower), "0123456789abcdef");
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(ascii_hex_value(kHexUpper[v]), v);
    EXPECT_EQ(ascii_hex_value(kHexLower[v]), v);
  }
  // Code points beyond a byte are in no class.
  for (int cp : {0x100, 0x130, 0x141, 0x17F, 0x212A, 0xFF21}) {
    // These values must not be cut down to a byte first. For instance, 0x141 truncated would be
    // 0x41, 'A', and 0x130 would be 0x30, '0'.
    SCOPED_TRACE("code point " + std::to_string(cp));
    EXPECT_FALSE(ascii_is_alnum(cp));
    EXPECT_FALSE(ascii_is_hex_digit(cp));
    EXPECT_EQ(ascii_hex_value(cp), -1);
    EXPECT_FALSE(ascii_is_token_char(cp));
  }
}

TEST(Ascii, ComparesTextsWithoutAsciiCase) {
  struct Case {
    const char* name;
    std::string_view a, b;
    bool equal;
  };
  // The last case pairs '@' and '[' with '`' and '{'. These differ by 0x20 just as upper- and
  // lower-case letters do, so a lowering that sets that bit on any byte would wrongly call them
  // equal.
  const Case cases[] = {
      {"empty", "", "", true},
      {"mixed case", "Content-Type", "content-TYPE", true},
      {"different length", "accept", "accepts", false},
      {"different letter", "host", "hose", false},
      {"non-ASCII bytes are compared as they are", "caf\xC3\xA9", "CAF\xC3\x89", false},
      {"the same non-ASCII bytes", "\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9", true},
      {"letters next to the upper-case range", "@[", "`{", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pair is compared in both orders, so a comparison that depends on argument order fails.
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal);
    EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal);
  }
}

TEST(Ascii, TellsWholeTokens) {
  struct Case {
    std::string_view text;
    bool token;
  };
  const Case cases[] = {
      {"", false},           {"x-api-key", true}, {"Bad Name", false}, {"a:b", false},
      {"!#$%&'*+-.^_`|~", true}, {"caf\xC3\xA9", false}, {"(comment)", false}, {"a/b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // The empty text is not a token, even though it contains no forbidden byte.
    EXPECT_EQ(ascii_is_token(c.text), c.token);
  }
}

}  // namespace
}  // namespace korvane::text
