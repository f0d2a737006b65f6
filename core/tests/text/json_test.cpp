#include "text/json.hpp"

#include <gtest/gtest.h>

#include <random>

#include "text/decode.hpp"
#include "text/utf8.hpp"

namespace korvane::text {
namespace {

using nlohmann::ordered_json;

std::string nested_arrays(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

std::string nested_objects(std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += "{\"a\":";
  out += "1";
  out.append(depth, '}');
  return out;
}

TEST(ReadJson, ReadsOneDocumentAndKeepsTheLastOfARepeatedKey) {
  auto read = read_json(R"({"b":[1,2.5,"x",null,true],"a":{"k":1,"k":2}})", kMaxJsonDepth);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->dump(), R"({"a":{"k":2},"b":[1,2.5,"x",null,true]})");

  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case refused[] = {
      {"empty", "", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"text after the document", "[1] 2",
       "parse error at line 1, column 5: syntax error while parsing value - unexpected number literal; expected end "
       "of input"},
      {"bad literal", "{nope", ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto got = read_json(c.text, kMaxJsonDepth);
    ASSERT_FALSE(got);
    // The library's "[json.exception.…] " tag never reaches a user.
    EXPECT_FALSE(got.error().starts_with("[json.exception")) << got.error();
    if (!c.error.empty()) {
      EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
    }
  }
}

TEST(ReadJson, RefusesNestingPastTheLimitForArraysAndObjects) {
  for (const std::size_t limit : {std::size_t{1}, kMaxJsonDepth, kMaxBodyJsonDepth}) {
    SCOPED_TRACE(limit);
    EXPECT_TRUE(read_json(nested_arrays(limit), limit));
    EXPECT_TRUE(read_json(nested_objects(limit), limit));
    EXPECT_EQ(read_json(nested_arrays(limit + 1), limit).error(), kJsonTooDeep);
    EXPECT_EQ(read_json(nested_objects(limit + 1), limit).error(), kJsonTooDeep);
  }
  // Width is not depth.
  EXPECT_TRUE(read_json(R"([[],[1,2],{"a":3},{"b":"{[]}"}])", 2));
  // A scalar document has no depth at all.
  EXPECT_TRUE(read_json("\"x\"", 1));
}

TEST(JsonWriters, WriteWhatTheLibraryWrites) {
  const char* documents[] = {
      "null",
      "[]",
      "{}",
      R"([[],{},[[]],{"a":{}}])",
      R"({"z":1,"a":[1,-2,3.25,1e300,18446744073709551615,"t\"\n\u0001é"],"m":{"x":null,"y":[true,false]}})",
      R"([{"a":[{"b":[[1,2],[3]]}]},"",0])",
  };
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    const auto ordered = ordered_json::parse(text);
    EXPECT_EQ(json_compact(ordered), ordered.dump());
    EXPECT_EQ(json_pretty(ordered), ordered.dump(2));
    const auto sorted = nlohmann::json::parse(text);
    EXPECT_EQ(json_compact(sorted), sorted.dump());
  }
  // Invalid UTF-8 in a key or a text is written as U+FFFD.
  ordered_json bad = ordered_json::object();
  bad["k\xff"] = "v\xc3";
  EXPECT_EQ(json_compact(bad), "{\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\"}");
  // Object members come out in the value's own order; a sorted value's in key order.
  ordered_json order = ordered_json::object();
  order["z"] = 1;
  order["a"] = 2;
  EXPECT_EQ(json_compact(order), R"({"z":1,"a":2})");
  EXPECT_EQ(json_compact(nlohmann::json(order)), R"({"a":2,"z":1})");
}

// The library's own text, invalid UTF-8 replaced: what the writers gave before strings were
// written by hand, byte for byte.
std::string library_text(const ordered_json& value, int indent = -1) {
  return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

// A string appended on its own is the library's text of it; its length is known beforehand (exactly
// when well-formed), and reserving that length and the slack is room enough to write it in place.
void expect_string_appended(const std::string& s) {
  const std::string library = library_text(s);
  std::string appended = "x:";
  append_json_string(appended, s);
  EXPECT_EQ(appended, "x:" + library);
  if (is_valid_utf8(s)) EXPECT_EQ(json_string_length(s), library.size());
  else EXPECT_GE(json_string_length(s), library.size());
  std::string roomy = "x:";
  roomy.reserve(roomy.size() + json_string_length(s) + kJsonStringSlack);
  const char* data = roomy.data();
  append_json_string(roomy, s);
  EXPECT_EQ(roomy, appended);
  EXPECT_EQ(roomy.data(), data);
}

TEST(JsonWriters, StringsComeOutExactlyAsTheLibrarysOwnText) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::string texts[] = {
      "",
      "plain",
      "\"",
      "\\",
      "\"\\\"\\\\\"\"\"\"\"\"\"\"\"",
      controls,
      "\x7f del",
      "/ slash",
      "\xE2\x80\xA8 and \xE2\x80\xA9",
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xEF\xBF\xBF",
      // Not well-formed: lone continuation, truncated sequences, overlong forms, surrogates,
      // past U+10FFFF, bytes that never occur.
      "a\x80z",
      "\xC3",
      "ab\xE2\x82",
      "\xF0\x9F\x98",
      "\xC0\x80",
      "\xE0\x80\xAF",
      "\xF0\x80\x80\xAF",
      "\xED\xA0\x80",
      "\xED\xBF\xBF\"x",
      "\xF4\x90\x80\x80",
      "\xF5\xF8\xFE\xFF",
      "\xE2\x28\xA1\n",
      "ok\xC3(\"\\",
      "\xE2\x82\xAC\xE2\x82",
  };
  for (const std::string& text : texts) {
    // At every offset from a word boundary, inside longer runs, as a key and as a value.
    for (std::size_t pad = 0; pad < 10; ++pad) {
      const std::string padded = std::string(pad, 'p') + text + std::string(9 - pad, 'q');
      for (const std::string& s : {text, padded, text + text + padded}) {
        SCOPED_TRACE(::testing::PrintToString(s));
        ordered_json value = ordered_json::object();
        value[s] = ordered_json::array({s, 1, {{"k", s}}});
        value["n"] = s;
        EXPECT_EQ(json_compact(ordered_json(s)), library_text(s));
        EXPECT_EQ(json_compact(value), library_text(value));
        EXPECT_EQ(json_pretty(value), library_text(value, 2));
        EXPECT_EQ(json_compact(nlohmann::json(value)), nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        expect_string_appended(s);
      }
    }
  }

  // Random texts drawn mostly from the bytes that matter.
  std::mt19937 random(21);
  const std::string alphabet = std::string("\"\\\n\x01\x1f\x7f\x80\xbf\xc2\xc3\xa9\xe0\xa0\xed\x9f\xf0\x90\xf4\xff ab");
  for (int round = 0; round < 2000; ++round) {
    std::string s(random() % 70, ' ');
    for (char& c : s) c = random() % 4 ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
    SCOPED_TRACE(::testing::PrintToString(s));
    ASSERT_EQ(json_compact(ordered_json::array({s, {{s, s}}})), library_text(ordered_json::array({s, {{s, s}}})));
    expect_string_appended(s);
  }
}

TEST(JsonWriters, AppendingCompactTextKeepsWhatIsThere) {
  std::string out = "prefix:";
  append_json_compact(out, ordered_json::parse(R"({"b":"x\"y","a":[1,null]})"));
  EXPECT_EQ(out, R"(prefix:{"b":"x\"y","a":[1,null]})");
}

TEST(JsonWriters, WriteAnyDepthWithoutExhaustingTheStack) {
  // Far deeper than the library's recursive writer could go on an 8 MiB stack.
  constexpr std::size_t kDepth = 100'000;
  // Built by hand: the library's parser would build it too, but its own writer could not write it.
  ordered_json deep = 1;
  for (std::size_t i = 0; i < kDepth; ++i) {
    ordered_json outer = ordered_json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_EQ(json_compact(deep), nested_arrays(kDepth));
  EXPECT_EQ(json_compact(nlohmann::json(read_json(nested_objects(kDepth), kDepth).value())), nested_objects(kDepth));

  // Pretty text grows with the square of the depth; a depth the library's writer still manages
  // shows that both give the same bytes.
  const auto objects = ordered_json::parse(nested_objects(2000));
  EXPECT_EQ(json_pretty(objects), objects.dump(2));
}

}  // namespace
}  // namespace korvane::text

namespace korvane::text {
namespace {

// The empty text is a key like any other: given twice, it is marked as repeated.
TEST(ParseJson, MarksARepeatedEmptyKey) {
  const auto lenient = parse_json(R"({"a":{"":1,"":2},"b":{"x":1,"x":2},"c":{"":1}})");
  ASSERT_TRUE(lenient) << lenient.error();
  const auto& entries = (*lenient)->entries;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(entries[0].second->key_repeated);
  EXPECT_EQ(entries[0].second->repeated_key, "");
  EXPECT_TRUE(entries[1].second->key_repeated);
  EXPECT_EQ(entries[1].second->repeated_key, "x");
  EXPECT_FALSE(entries[2].second->key_repeated);
  EXPECT_FALSE((*lenient)->key_repeated);
  EXPECT_EQ(parse_json(R"({"":1,"":2})", JsonOptions{.duplicate_key_is_error = true}).error(), "duplicate key ``");
}

}  // namespace
}  // namespace korvane::text
