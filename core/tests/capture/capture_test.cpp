/*
 * Checks capture_values, which turns a map of capture names to source expressions into one
 * Captured per entry, reading either the response body or its headers. Sources starting with "$"
 * select from the body parsed as JSON, and "header:" sources look a header up by name. The pick
 * helper runs a single expression so each table row compares just the value. A miss yields an
 * entry with no value rather than no entry at all.
 */
#include "vars/capture.hpp"

#include <gtest/gtest.h>

namespace korvane::vars::capture {
namespace {

// The duplicate set-cookie entries let the header table show that the first of repeated headers is
// the one picked.
const Headers kHeaders{{"x-request-id", "abc"}, {"set-cookie", "first"}, {"set-cookie", "second"}};

// Names the one capture "v". The size check flags a result that dropped or doubled the entry, and
// the empty guard keeps got[0] from reading past an empty vector.
std::optional<std::string> pick(std::string_view body, std::string_view expression) {
  auto got = capture_values({{"v", std::string(expression)}}, kHeaders, body);
  EXPECT_EQ(got.size(), 1u);
  return got.empty() ? std::nullopt : got[0].value;
}

TEST(CaptureValues, PicksFromJsonBodies) {
  struct Case {
    const char* body;
    const char* expression;
    std::optional<std::string> value;
  };
  const char* nested = R"({"a":{"b":[10,20]}})";
  // Rows pin down the path grammar: an index may carry blanks and a leading "+", but a negative,
  // empty, unclosed, non-numeric or too-large index fails. Objects come back with keys sorted,
  // strings unescaped without quotes, and other scalars as their JSON text.
  const Case cases[] = {
      {nested, "$.a.b[1]", "20"},
      {nested, "$.a", R"({"b":[10,20]})"},
      {nested, "$", R"({"a":{"b":[10,20]}})"},
      {nested, "$.a.b[ 1 ]", "20"},
      {nested, "$.a.b[+1]", "20"},
      {nested, "$.a.b[2]", std::nullopt},
      {nested, "$.a.b[-1]", std::nullopt},
      {nested, "$.a.b[+]", std::nullopt},
      {nested, "$.a.b[-]", std::nullopt},
      {nested, "$.a.b[]", std::nullopt},
      {nested, "$.a.b[1", std::nullopt},
      {nested, "$.a.b[18446744073709551616]", std::nullopt},
      {nested, "$.a.c", std::nullopt},
      {nested, "$a", std::nullopt},
      {nested, "$.a..b", std::nullopt},
      {nested, "$.a.b[x]", std::nullopt},
      {nested, "$.a.", std::nullopt},
      {nested, "$.a[0]", std::nullopt},
      {nested, "$.a.b.c", std::nullopt},
      {nested, "a.b", std::nullopt},
      {R"({"s":"say \"hi\"\n\u00e9","n":null,"t":true,"f":1.5})", "$.s", "say \"hi\"\né"},
      {R"({"s":"x","n":null})", "$.n", "null"},
      {R"({"t":true})", "$.t", "true"},
      {R"({"f":1.5,"i":-3})", "$.i", "-3"},
      {R"({"z":1,"a":2})", "$", R"({"a":2,"z":1})"},
      {R"({"o":{"z":[],"a":{}}})", "$.o", R"({"a":{},"z":[]})"},
      {R"(["x",{"k":"v"}])", "$[1].k", "v"},
      {R"("top")", "$", "top"},
      {"<html></html>", "$", std::nullopt},
      {"", "$", std::nullopt},
      {"{\"a\":1} trailing", "$.a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " " + c.expression);
    EXPECT_EQ(pick(c.body, c.expression), c.value);
  }
}

TEST(CaptureValues, PicksHeaders) {
  struct Case {
    const char* expression;
    std::optional<std::string> value;
  };
  // The "header:" prefix must be lower case, while the name is trimmed and matched without case.
  // "header:$.a" is taken as a header name, not a path.
  const Case cases[] = {
      {"header:x-request-id", "abc"},
      {"header: X-REQUEST-ID ", "abc"},
      {"header:X-Request-Id", "abc"},
      {"Header:X-Request-Id", std::nullopt},
      {"header:set-cookie", "first"},
      {"header:missing", std::nullopt},
      {"header:", std::nullopt},
      {"header", std::nullopt},
      {"header:$.a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    // Header captures never look at the body, JSON or not.
    EXPECT_EQ(pick(R"({"a":1})", c.expression), c.value);
    EXPECT_EQ(pick("not json", c.expression), c.value);
  }
}

TEST(CaptureValues, OneResultPerEntryInKeyOrderWithSourceUntrimmed) {
  // Keys arrive as b, a, c and the result is ordered a, b, c. The padded "  $.id  " still finds 7
  // while its source is echoed unchanged.
  const text::TextMap captures{{"b", "  $.id  "}, {"a", "header:x-request-id"}, {"c", "$.missing"}};
  auto got = capture_values(captures, kHeaders, R"({"id":7})");
  const std::vector<Captured> want{
      {"a", "header:x-request-id", "abc"}, {"b", "  $.id  ", "7"}, {"c", "$.missing", std::nullopt}};
  EXPECT_EQ(got, want);
  // A missed capture serializes its value as JSON null.
  EXPECT_EQ(to_json(got[2]).dump(), R"({"name":"c","source":"$.missing","value":null})");
  EXPECT_TRUE(capture_values({}, kHeaders, "{}").empty());
  // A failed send is captured on the empty response: nothing matches.
  auto empty = capture_values(captures, {}, "");
  for (const auto& c : empty) EXPECT_EQ(c.value, std::nullopt);
}

}  // namespace
}  // namespace korvane::vars::capture
