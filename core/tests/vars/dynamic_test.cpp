/*
 * Tests the generator of dynamic variables and the RFC 3339 time formatter. Each recognised name
 * must give a fresh value in its own text format. Names must match exactly. A fraction of a second
 * is written only when it is nonzero, and formatting fails after the year 9999. The generate
 * helper unwraps the two layers of the result that dynamic returns (an outer success holding an
 * optional text). The format checks come from text_formats.hpp and from the local digit
 * predicates.
 */
#include "vars/dynamic.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <cctype>
#include <set>

#include "text_formats.hpp"

namespace korvane::vars::dynamic {
namespace {

// Records a failure when dynamic fails or does not know the name. It then returns an empty text,
// so the caller's format check fails as well.
std::string generate(std::string_view name) {
  auto got = dynamic(name);
  EXPECT_TRUE(got.has_value());
  EXPECT_TRUE(got && got->has_value()) << name;
  return got && *got ? **got : std::string();
}

bool digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A decimal number without leading zeros, at most `max`.
bool number_up_to(std::string_view s, long max) {
  // Leading zeros are rejected, so "007" fails while "0" passes. The limit of nine digits keeps
  // stol within long before the comparison. With max 255, "255" passes and "256" fails.
  return digits(s) && (s.size() == 1 || s[0] != '0') && s.size() < 10 && std::stol(std::string(s)) <= max;
}

TEST(Dynamic, EveryNameHasItsFormat) {
  struct Case {
    const char* name;
    bool (*valid)(std::string_view);
  };
  const Case cases[] = {
      {"$guid", is_uuid_v4},
      {"$randomUUID", is_uuid_v4},
      {"$timestamp", [](std::string_view s) { return digits(s) && s[0] != '0' && s.size() >= 10; }},
      {"$isoTimestamp", is_rfc3339_utc},
      {"$randomInt", [](std::string_view s) { return number_up_to(s, 1000); }},
      {"$randomAlphaNumeric",
       [](std::string_view s) { return s.size() == 1 && std::isalnum(static_cast<unsigned char>(s[0])) != 0; }},
      {"$randomIP",
       [](std::string_view s) {
         int parts = 0;
         for (std::size_t start = 0;; ++parts) {
           const std::size_t dot = s.find('.', start);
           if (!number_up_to(s.substr(start, dot - start), 255)) return false;
           if (dot == std::string_view::npos) return parts == 3;
           start = dot + 1;
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fifty draws per name make it likely that a generator which only sometimes produces a bad
    // value is caught.
    for (int i = 0; i < 50; ++i) {
      const auto text = generate(c.name);
      EXPECT_TRUE(c.valid(text)) << text;
    }
  }
}

TEST(Dynamic, NamesMatchExactly) {
  // Unknown names are not errors: the outer result succeeds and the inner value is empty. This
  // holds for other capitals, a missing '$', surrounding spaces and the empty name.
  for (const char* name : {"$GUID", "$Guid", "guid", "$randomuuid", " $guid", "$timestamp ", "$randomint", ""}) {
    SCOPED_TRACE(name);
    auto got = dynamic(name);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value());
  }
}

TEST(Dynamic, EveryReferenceIsFresh) {
  EXPECT_NE(generate("$guid"), generate("$guid"));
  EXPECT_NE(generate("$randomUUID"), generate("$randomUUID"));
}

TEST(Dynamic, RandomIntReachesBothEnds) {
  std::set<int> seen;
  // The loop stops as soon as both ends have appeared. The 30000 draws only cap the running time
  // when an end is never produced.
  for (int i = 0; i < 30000 && !(seen.contains(0) && seen.contains(1000)); ++i) {
    const int n = std::stoi(generate("$randomInt"));
    ASSERT_GE(n, 0);
    ASSERT_LE(n, 1000);
    seen.insert(n);
  }
  EXPECT_TRUE(seen.contains(0));
  EXPECT_TRUE(seen.contains(1000));
}

TEST(Dynamic, TimestampIsTheCurrentSecond) {
  // The same clock as the value: time() reads a coarser one that can lag by a tick.
  const auto now = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec);
  };
  // The stamp is read between two readings of the same clock, so only seconds that pass during the
  // call can widen the accepted range.
  const auto before = now();
  const auto stamp = std::stoll(generate("$timestamp"));
  const auto after = now();
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST(Rfc3339, WritesTheFractionOnlyWhenThereIsOne) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    const char* text;
  };
  // Trailing zeros of the nanoseconds are dropped: 250'000'000 gives ".25" and 1 gives all nine
  // digits. A zero fraction is omitted entirely. Negative seconds reach before 1970, and the last
  // two cases are the ends of the years 0 and 9999.
  const Case cases[] = {
      {1714564807, 0, "2024-05-01T12:00:07Z"},
      {1714564807, 250'000'000, "2024-05-01T12:00:07.25Z"},
      {1714564807, 500'000'000, "2024-05-01T12:00:07.5Z"},
      {1714564807, 1, "2024-05-01T12:00:07.000000001Z"},
      {1714564807, 123'456'789, "2024-05-01T12:00:07.123456789Z"},
      {0, 0, "1970-01-01T00:00:00Z"},
      {-1, 0, "1969-12-31T23:59:59Z"},
      {-62167219200, 0, "0000-01-01T00:00:00Z"},
      {253402300799, 999'999'999, "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = rfc3339_at(c.seconds, c.nanos);
    ASSERT_TRUE(got) << got.error().debug();
    EXPECT_EQ(*got, c.text);
    // The longest possible output, "9999-12-31T23:59:59.999999999Z", is 30 characters.
    EXPECT_LE(got->size(), 30u);
  }
}

TEST(Rfc3339, FailsAfterTheYear9999) {
  // This is one second after the last valid case above, which lands in the year 10000.
  auto got = rfc3339_at(253402300800, 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "internal_error");
  EXPECT_EQ(got.error().message, "cannot format current time");
  EXPECT_TRUE(got.error().detail.has_value());
}

}  // namespace
}  // namespace korvane::vars::dynamic
