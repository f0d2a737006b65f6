/*
 * Tests the record decoder of text/decode.hpp through a small Sample record. decode_sample
 * describes its fields to Reader::record; from_json parses JSON into a Node tree and then decodes
 * it; decode_yaml does both steps for YAML. The cases pin the exact error messages, the wording of
 * repeated keys and null under JsonOptions, the Node tree that json_node builds, the nesting
 * limit, and how a Value is written as JSON.
 */
#include "text/decode.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace korvane::text {
namespace {

// A small record of the kind other modules declare: one required text, one boolean, one list.
struct Sample {
  std::string path;
  bool push = false;
  std::vector<std::string> exclude;
  // Holds the position, in the list passed to enumeration, of the variant name that was read.
  std::size_t mode = 0;
};

Sample decode_sample(Reader& r, const Node& n) {
  Sample out;
  // The order of the fields fixes the index handed to the callback: path 0, push 1, exclude 2,
  // mode 3. Only path is required, and its absence produces the missing-field message.
  static constexpr Field fields[] = {{"path", true}, {"push"}, {"exclude"}, {"mode"}};
  r.record(n, "struct Sample", fields, [&](std::size_t f, const Node& v) {
    switch (f) {
      case 0: out.path = r.strict_text(v); break;
      case 1: out.push = r.boolean(v); break;
      case 2: r.list(v, [&](const Node& item) { out.exclude.push_back(r.strict_text(item)); }); break;
      // enumeration returns the position of the matched name, so "keepTheirs" stores 1, as the
      // successful case further down checks.
      default: out.mode = r.enumeration(v, {"keepMine", "keepTheirs"}); break;
    }
  });
  return out;
}

std::expected<Sample, std::string> from_json(std::string_view text, JsonOptions options = {}) {
  auto root = parse_json(text, options);
  // A parse failure passes the parser's message through unchanged, and no decoding is attempted.
  if (!root) return std::unexpected(root.error());
  return decode<Sample>(Source::Json, **root, decode_sample, options);
}

TEST(DecodeJson, MessagesOfTheRecordReaders) {
  struct Case { const char* json; const char* message; };
  const Case cases[] = {
      {R"({})", "missing field `path`"},
      {R"({"path":5})", "invalid type: integer `5`, expected a string"},
      {R"({"path":"p","push":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"path":"p","exclude":null})", "invalid type: unit value, expected a sequence"},
      {R"({"path":"p","exclude":[1.5]})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"path":"p","exclude":{}})", "invalid type: map, expected a sequence"},
      {R"({"path":"p","mode":"KeepMine"})", "unknown variant `KeepMine`, expected `keepMine` or `keepTheirs`"},
      {R"({"path":"p","mode":true})", "invalid type: boolean `true`, expected string or map"},
      // Members are visited in key order: `mode` before `path`.
      {R"({"path":7,"mode":"x"})", "unknown variant `x`, expected `keepMine` or `keepTheirs`"},
      {R"([])", "invalid length 0, expected struct Sample with 4 elements"},
      {R"(["p",true,[],"keepMine",1])", "invalid length 5, expected fewer elements in array"},
      {R"("p")", "invalid type: string \"p\", expected struct Sample"},
      {R"({"path":"a\n\"b\""})", ""},
  };
  // An empty expected message means the text must decode without error.
  for (const auto& c : cases) {
    auto got = from_json(c.json);
    if (c.message[0] == '\0') {
      EXPECT_TRUE(got) << c.json;
      continue;
    }
    ASSERT_FALSE(got) << c.json;
    EXPECT_EQ(got.error(), c.message) << c.json;
  }
  // An array fills the four fields by position, and a one-entry map whose key names a variant is
  // accepted for the enumeration, giving mode 1.
  auto ok = from_json(R"(["p", true, ["a"], {"keepTheirs": null}])");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->exclude, std::vector<std::string>{"a"});
  EXPECT_EQ(ok->mode, 1u);
}

TEST(DecodeJson, RepeatedKeysAndNullWording) {
  // Without options, the last of the repeated keys wins.
  auto last = from_json(R"({"path":"a","path":"b"})");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->path, "b");
  auto strict = from_json(R"({"path":"a","path":"b"})", JsonOptions{.duplicate_key_is_error = true});
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error(), "duplicate key `path`");
  // null_found sets the word used for a JSON null in messages, in place of the "unit value"
  // wording that the exclude-null case above shows.
  auto bridge = from_json(R"({"path":null})", JsonOptions{.null_found = "null"});
  ASSERT_FALSE(bridge);
  EXPECT_EQ(bridge.error(), "invalid type: null, expected a string");
}

TEST(DecodeJson, ParsedValuesAndLimits) {
  // The object's keys come out sorted, "a" before "b". 18446744073709551615 lies above the largest
  // signed 64-bit value, so it is kept as UInt.
  auto node = json_node(nlohmann::json::parse(R"({"b":1,"a":[true,null,"x",1.5,18446744073709551615]})"));
  ASSERT_TRUE(node);
  const Node& root = **node;
  ASSERT_EQ(root.entries.size(), 2u);
  EXPECT_EQ(root.entries[0].first->text, "a");
  EXPECT_EQ(root.entries[0].second->items[4]->kind, Node::Kind::UInt);

  // 200 nested arrays exceed the depth limit. parse_json refuses them with a message, and
  // json_node also refuses them when given the library's tree.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto too_deep = parse_json(deep);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded");
  EXPECT_FALSE(json_node(nlohmann::json::parse(deep)));
  // A truncated object is refused rather than read partially.
  EXPECT_FALSE(parse_json("{\"a\":"));
}

TEST(DecodeYaml, PathAndPositionOnlyInYaml) {
  auto got = decode_yaml<Sample>("path: p\nexclude:\n- a\n- [b]\n", decode_sample);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "exclude[1]: invalid type: sequence, expected a string at line 4 column 3");
  auto root_error = decode_yaml<Sample>("push: true\n", decode_sample);
  ASSERT_FALSE(root_error);
  // An error on the root record itself carries neither a path nor a position.
  EXPECT_EQ(root_error.error(), "missing field `path`");
  auto plain_number = decode_yaml<Sample>("path: 5\n", decode_sample);
  ASSERT_FALSE(plain_number);
  // "path: " takes six columns, so the 5 starts at column 7.
  EXPECT_EQ(plain_number.error(), "path: invalid type: integer `5`, expected a string at line 1 column 7");
}

TEST(StructuredValueJson, OneToOneWithNonTextKeysAsYamlText) {
  Value v = Value::map();
  // The infinite float is written as JSON null, and the tagged value becomes a one-entry map keyed
  // by its tag.
  v.add("s", Value::of_string("x")).add("n", Value::of_float(std::numeric_limits<double>::infinity())).add("t", Value::tagged("!p", Value::of_int(1)));
  // This entry has an integer key. to_json writes that key as the text "7" and keeps the entry's
  // place after the text keys.
  v.entries.push_back({Value::of_int(7), Value::seq({Value::of_bool(false), Value::null()})});
  EXPECT_EQ(to_json(v).dump(), R"({"s":"x","n":null,"t":{"!p":1},"7":[false,null]})");
}

}  // namespace
}  // namespace korvane::text
