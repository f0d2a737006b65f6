// The generated UTS 46 table against the system ICU, whose older IDNA data runs after it: for every
// code point, what the table keeps or maps to, ICU must keep as it is (or refuse, as data newer
// than its own); and what ICU takes as valid inside a decoded "xn--" label, the table must too.
// Otherwise a host could come out as another host than the current table gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "http/url.hpp"
#include "http/uts46_table.hpp"

namespace korvane::http::url {
namespace {

std::u16string normalize(const UNormalizer2* form, const std::u16string& text) {
  UChar out[128];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = unorm2_normalize(form, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                               out, 128, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  return U_SUCCESS(status) ? std::u16string(reinterpret_cast<const char16_t*>(out), static_cast<std::size_t>(n)) : u"";
}

std::u16string utf16(std::string_view utf8) {
  UChar out[128];
  int32_t n = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(out, 128, &n, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status));
  return std::u16string(reinterpret_cast<const char16_t*>(out), static_cast<std::size_t>(n));
}

std::u16string utf16(UChar32 c) {
  std::u16string s;
  if (c < 0x10000) {
    s += static_cast<char16_t>(c);
  } else {
    s += static_cast<char16_t>(U16_LEAD(c));
    s += static_cast<char16_t>(U16_TRAIL(c));
  }
  return s;
}

TEST(Uts46Table, CoversEveryCodePointInOrder) {
  ASSERT_GT(uts46::kRangeCount, 1000u);
  EXPECT_EQ(uts46::kRangeStarts[0], 0u);
  for (std::size_t i = 1; i < uts46::kRangeCount; ++i) ASSERT_LT(uts46::kRangeStarts[i - 1], uts46::kRangeStarts[i]);
  EXPECT_LE(uts46::kRangeStarts[uts46::kRangeCount - 1], 0x10FFFFu);
}

TEST(Uts46Table, IcuNeverMapsWhatTheTableGives) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU's UTS 46 mapping with NFC; it maps what it disallows to U+FFFD.
  const UNormalizer2* icu = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  ASSERT_TRUE(U_SUCCESS(status));
  int kept = 0, mapped = 0, newer = 0;
  std::size_t range = 0;
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if (c == 0xD800) c = 0xE000;
    if (c == 0xFFFD) continue;  // ICU's own mark for disallowed
    while (range + 1 < uts46::kRangeCount && uts46::kRangeStarts[range + 1] <= static_cast<std::uint32_t>(c)) ++range;
    const std::uint32_t info = uts46::kRangeInfo[range];
    const std::u16string text = utf16(c);
    const std::u16string by_icu = normalize(icu, text);
    const bool icu_refuses = by_icu.find(u'\uFFFD') != std::u16string::npos;
    switch (info >> 30) {
      case 0:  // valid
        if (icu_refuses) ++newer;
        else ASSERT_EQ(by_icu, text) << "U+" << std::hex << c;
        ++kept;
        break;
      case 1: {  // mapped
        const auto to = utf16(std::string_view(uts46::kMappings + (info & 0xFFFFFF), (info >> 24) & 63));
        const auto again = normalize(icu, to);
        if (again.find(u'\uFFFD') != std::u16string::npos) ++newer;
        else ASSERT_EQ(again, normalize(nfc, to)) << "U+" << std::hex << c;
        ASSERT_NE(by_icu, text) << "valid to ICU, mapped in the table: U+" << std::hex << c;
        ++mapped;
        break;
      }
      default:  // ignored or disallowed
        ASSERT_NE(by_icu, text) << "valid to ICU, not in the table: U+" << std::hex << c;
    }
  }
  EXPECT_GT(kept, 100000);
  EXPECT_GT(mapped, 5000);
  // Code points newer than ICU's data are refused, never sent as another host.
  EXPECT_GT(newer, 0);
  EXPECT_FALSE(parse("http://\u1C89.example/"));  // CYRILLIC CAPITAL LETTER TJE (Unicode 16.0)
}

}  // namespace
}  // namespace korvane::http::url
