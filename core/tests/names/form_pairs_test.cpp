/*
 * Tests urlencoded_pairs, which turns a request body into an ordered list of name and value pairs.
 * A text body is split into pieces, a mapping gives one pair per entry in insertion order, and any
 * other body gives no pairs.
 */
#include "model/form_pairs.hpp"

#include <gtest/gtest.h>

namespace korvane::model::request {
namespace {

using Pairs = std::vector<FormPair>;

TEST(UrlencodedPairs, SplitsTextBodies) {
  struct Case {
    const char* body;
    Pairs pairs;
  };
  // Text splits on & and on line breaks, and each piece is trimmed of white space at its ends.
  // Empty pieces are dropped. The first '=' divides name from value, and a piece without '=' gets
  // an empty value. Nothing is percent-decoded, the spaces next to '=' survive ("a = 1" gives "a "
  // and " 1"), and repeated names stay as separate pairs.
  const Case cases[] = {
      {"a=1&b=2\na\n&&", {{"a", "1"}, {"b", "2"}, {"a", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"=x", {{"", "x"}}},
      {"a=%20&b=+", {{"a", "%20"}, {"b", "+"}}},
      {"a = 1", {{"a ", " 1"}}},
      {"  a=1 \r\n b=2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"\xE3\x80\x80k=v\xE3\x80\x80", {{"k", "v"}}},
      {"", {}},
      {"&\n&", {}},
      {"k=1&k=2", {{"k", "1"}, {"k", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(urlencoded_pairs(Value::of_string(c.body)), c.pairs);
  }
}

TEST(UrlencodedPairs, TakesMappingEntriesInOrder) {
  Value body = Value::map();
  body.add("z", Value::of_string("last letter"));
  body.add("a", Value::null());
  body.add("n", Value::of_int(42));
  body.add("t", Value::of_bool(true));
  body.add("list", Value::seq({Value::of_string("a"), Value::of_string("b")}));
  body.add("s", Value::of_string(" keep "));
  // Scalars become their text and null becomes empty. A sequence becomes its YAML block text, and
  // string values are not trimmed.
  EXPECT_EQ(urlencoded_pairs(body), (Pairs{{"z", "last letter"},
                                            {"a", ""},
                                            {"n", "42"},
                                            {"t", "true"},
                                            {"list", "- a\n- b"},
                                            {"s", " keep "}}));

  // An entry pushed in directly with an integer key shows that keys which are not text are turned
  // into text ("7").
  Value numeric_key = Value::map();
  numeric_key.add("x", Value::null());
  numeric_key.entries.push_back({Value::of_int(7), Value::of_string("seven")});
  EXPECT_EQ(urlencoded_pairs(numeric_key), (Pairs{{"x", ""}, {"7", "seven"}}));
}

// Only a string or a mapping gives pairs, so a tagged string holding "a=1" gives none.
TEST(UrlencodedPairs, OtherBodiesGiveNoPairs) {
  EXPECT_TRUE(urlencoded_pairs(std::nullopt).empty());
  EXPECT_TRUE(urlencoded_pairs(Value::null()).empty());
  EXPECT_TRUE(urlencoded_pairs(Value::of_int(1)).empty());
  EXPECT_TRUE(urlencoded_pairs(Value::of_bool(false)).empty());
  EXPECT_TRUE(urlencoded_pairs(Value::seq({Value::of_string("a=1")})).empty());
  EXPECT_TRUE(urlencoded_pairs(Value::tagged("!x", Value::of_string("a=1"))).empty());
}

}  // namespace
}  // namespace korvane::model::request
