/*
 * Checks the collection and environment record readers and writers. YAML texts read into
 * CollectionMeta or Environment must be written back byte for byte. JSON forms go through
 * read_meta_json and meta_to_json, and through their environment counterparts. Bad input must be
 * refused with the exact message, including the field path and, where one is given, the line and
 * column. The helpers named and meta_ok build the expected records, and each TEST stands alone,
 * with tables of cases driving the refusal checks.
 */
#include "model/collection.hpp"

#include <gtest/gtest.h>

namespace korvane::model {
namespace {

// Only the name is set and every other field keeps its default, which matches what a file holding
// just "name:" reads to.
CollectionMeta named(std::string name) {
  CollectionMeta m;
  m.name = std::move(name);
  return m;
}

using collection::read_meta_json;
using collection::read_meta_yaml;
using collection::write_meta_yaml;
using environment::read_environment_json;
using environment::read_environment_yaml;
using environment::write_environment_yaml;

// When a text is refused, EXPECT_TRUE records the failure with the text and the reader's message
// but lets the test go on. The default record returned then makes the caller's comparisons fail
// instead of dereferencing an empty result.
CollectionMeta meta_ok(const std::string& yaml) {
  auto got = read_meta_yaml(yaml);
  // The ternary calls error() only on a refused result, since a successful one holds no message.
  EXPECT_TRUE(got) << yaml << "\n" << (got ? "" : got.error());
  return got ? *got : CollectionMeta{};
}

TEST(CollectionFile, SampleFilesAreReproducedByteForByte) {
  const std::string demo =
      "name: Demo\n"
      "variables:\n"
      "  apiUser:\n"
      "    keychain: demo-user\n"
      "  port: '8080'\n"
      "auth: null\n"
      "mock:\n"
      "  latency_ms: 250\n"
      "  chaos: 10\n";
  CollectionMeta m;
  m.name = "Demo";
  // The variables are given as port, then apiUser, yet the file lists apiUser first, so the writer
  // orders keys by bytes ('a' < 'p'). A plain value is written quoted ('8080'), and a secret is
  // written as a map with a keychain key.
  m.variables = {{"port", VariableValue::plain("8080")}, {"apiUser", VariableValue::secret("demo-user")}};
  m.mock.latency_ms = Latency{Latency::Fixed{250}};
  m.mock.chaos = 10;
  // auth was never set, but the file still shows "auth: null", so an absent auth is written out
  // explicitly. notes, openapi_url and script do not appear at all.
  EXPECT_EQ(write_meta_yaml(m), demo);
  EXPECT_EQ(meta_ok(demo), m);

  // A range latency is written as a nested min/max map rather than a single number. The comparison
  // takes the text from "mock:" on, so only that section is checked.
  m.mock.latency_ms = Latency{Latency::Range{100, 300}};
  const std::string ranged = write_meta_yaml(m);
  EXPECT_EQ(ranged.substr(ranged.find("mock:")), "mock:\n  latency_ms:\n    min: 100\n    max: 300\n  chaos: 10\n");
  EXPECT_EQ(meta_ok(ranged), m);
  // The JSON form keeps the field order name, variables, auth, mock, and sorts the variables just
  // as the YAML writer does.
  EXPECT_EQ(collection::meta_to_json(m).dump(),
            R"({"name":"Demo","variables":{"apiUser":{"keychain":"demo-user"},"port":"8080"},"auth":null,)"
            R"("mock":{"latency_ms":{"min":100,"max":300},"chaos":10}})");

  // A text with only a name reads to the default record. Writing it adds "variables: {}" and
  // "auth: null" but no mock section, so an empty mock is left out.
  const CollectionMeta only_name = meta_ok("name: Demo\n");
  EXPECT_EQ(only_name, named("Demo"));
  EXPECT_EQ(write_meta_yaml(only_name), "name: Demo\nvariables: {}\nauth: null\n");
}

TEST(CollectionFile, FullMetadataLoadsAndSavesToIdenticalBytes) {
  // Every optional field is present with empty or blank text, and name is quoted so that it reads
  // as text. B is listed before a because upper-case letters sort first.
  const std::string file =
      "name: '2024'\n"
      "notes: '   '\n"
      "variables:\n"
      "  B: ''\n"
      "  a: '{{B}}'\n"
      "auth:\n"
      "  type: basic\n"
      "  username: u\n"
      "  password: p\n"
      "mock:\n"
      "  upstream: ''\n"
      "openapi_url: ''\n"
      "script:\n"
      "  pre_request: pm.x()\n";
  // The round trip only holds if the reader keeps '' and '   ' as present values instead of
  // dropping them.
  EXPECT_EQ(write_meta_yaml(meta_ok(file)), file);
}

TEST(CollectionFile, ReadingRules) {
  // An unquoted 2024 still reads as the text "2024". An empty "mock:", an empty "auth:" and
  // "openapi_url: ~" all read as empty or absent, whereas "mock: null" is refused in Refusals.
  const CollectionMeta plain_name = meta_ok("name: 2024\nmock:\nopenapi_url: ~\nauth:\n");
  EXPECT_EQ(plain_name.name, "2024");
  EXPECT_TRUE(plain_name.mock.is_empty());
  EXPECT_FALSE(plain_name.openapi_url);
  EXPECT_TRUE(meta_ok("name: a\nmock: {}\n").mock.is_empty());
  // 0 here and 255 below are the two ends of the u8 range; 256 and -1 are refused in Refusals.
  EXPECT_EQ(meta_ok("name: a\nmock:\n  chaos: 0\n").mock.chaos, 0);
  EXPECT_EQ(meta_ok("name: a\nmock:\n  chaos: 255\n  latency_ms: null\n").mock.chaos, 255);
  // The largest 64-bit unsigned value is accepted as a fixed latency, while one more than it is
  // refused in Refusals.
  EXPECT_EQ(meta_ok("name: a\nmock:\n  latency_ms: 18446744073709551615\n").mock.latency_ms,
            (Latency{Latency::Fixed{18446744073709551615ull}}));
  // min and max are taken by name in any order, and the unknown key "extra" is ignored. min 300
  // with max 100 is kept as given, so the reader does not check that min ≤ max.
  EXPECT_EQ(meta_ok("name: a\nmock:\n  latency_ms: {max: 100, min: 300, extra: 1}\n").mock.latency_ms,
            (Latency{Latency::Range{300, 100}}));
  // The repeated variable b keeps its last value, '4'; repeated struct fields, by contrast, are
  // refused. Within a secret, the extra key "note" is dropped, and a quoted '42' is accepted as
  // the keychain text.
  const CollectionMeta vars = meta_ok("name: a\nvariables:\n  b: '1'\n  B: '2'\n  a: '3'\n  b: '4'\n"
                                      "  k: {keychain: demo-user, note: x}\n  q: {keychain: '42'}\n");
  EXPECT_EQ(vars.variables, (Variables{{"B", VariableValue::plain("2")},
                                       {"a", VariableValue::plain("3")},
                                       {"b", VariableValue::plain("4")},
                                       {"k", VariableValue::secret("demo-user")},
                                       {"q", VariableValue::secret("42")}}));
  // The writer sorts the keys B, a, b by their bytes and nests each secret under "keychain".
  EXPECT_EQ(write_meta_yaml(vars),
            "name: a\nvariables:\n  B: '2'\n  a: '3'\n  b: '4'\n  k:\n    keychain: demo-user\n  q:\n    keychain: '42'\n"
            "auth: null\n");
}

TEST(CollectionFile, Refusals) {
  const std::string latency = "data did not match any variant of untagged enum Latency";
  const std::string variable = "data did not match any variant of untagged enum VariableValue";
  struct Case { std::string yaml; std::string message; };
  const Case cases[] = {
      {"", "missing field `name`"},
      {"# comment only\n", "missing field `name`"},
      {"notes: x\n", "missing field `name`"},
      {"name: a\nname: b\n", "duplicate field `name` at line 2 column 1"},
      {"name: a\nmock:\n  chaos: 1\n  chaos: 2\n", "mock: duplicate field `chaos` at line 4 column 3"},
      {"[a]: 1\nname: a\n", "invalid type: sequence, expected field identifier"},
      {"- a\n", "invalid type: sequence, expected struct CollectionMeta"},
      {"text\n", "invalid type: string \"text\", expected struct CollectionMeta"},
      {"name: a\nmock: null\n", "mock: invalid type: unit value, expected struct MockRules at line 2 column 7"},
      {"name: a\nmock: [1]\n", "mock: invalid type: sequence, expected struct MockRules at line 2 column 7"},
      {"name: a\nvariables: null\n", "variables: invalid type: unit value, expected a map at line 2 column 12"},
      {"name: a\nvariables: x\n", "variables: invalid type: string \"x\", expected a map at line 2 column 12"},
      {"name: a\nmock:\n  chaos: 256\n", "mock.chaos: invalid value: integer `256`, expected u8 at line 3 column 10"},
      {"name: a\nmock:\n  chaos: -1\n", "mock.chaos: invalid type: integer `-1`, expected u8 at line 3 column 10"},
      {"name: a\nmock:\n  chaos: '5'\n", "mock.chaos: invalid type: string \"5\", expected u8 at line 3 column 10"},
      {"name: a\nmock:\n  chaos: 1.5\n", "mock.chaos: invalid type: floating point `1.5`, expected u8 at line 3 column 10"},
      {"name: a\nmock:\n  latency_ms: '250'\n", "mock.latency_ms: " + latency + " at line 3 column 15"},
      {"name: a\nmock:\n  latency_ms: -5\n", "mock.latency_ms: " + latency + " at line 3 column 15"},
      {"name: a\nmock:\n  latency_ms: 2.5\n", "mock.latency_ms: " + latency + " at line 3 column 15"},
      {"name: a\nmock:\n  latency_ms: [100, 300]\n", "mock.latency_ms: " + latency + " at line 3 column 15"},
      {"name: a\nmock:\n  latency_ms: {min: 1}\n", "mock.latency_ms: " + latency + " at line 3 column 15"},
      {"name: a\nmock:\n  latency_ms: {min: 1, max: 2, min: 3}\n", "mock.latency_ms: " + latency + " at line 3 column 15"},
      {"name: a\nmock:\n  latency_ms: 18446744073709551616\n", "mock.latency_ms: " + latency + " at line 3 column 15"},
      {"name: a\nvariables:\n  port: 8080\n", "variables.port: " + variable + " at line 3 column 9"},
      {"name: a\nvariables:\n  on: true\n", "variables.on: " + variable + " at line 3 column 7"},
      {"name: a\nvariables:\n  x: 1.5\n", "variables.x: " + variable + " at line 3 column 6"},
      {"name: a\nvariables:\n  x: ~\n", "variables.x: " + variable + " at line 3 column 6"},
      {"name: a\nvariables:\n  x:\n", "variables.x: " + variable + " at line 4 column 1"},
      {"name: a\nvariables:\n  x: {}\n", "variables.x: " + variable + " at line 3 column 6"},
      {"name: a\nvariables:\n  x: {keychain: 42}\n", "variables.x: " + variable + " at line 3 column 6"},
      {"name: a\nvariables:\n  x: [a]\n", "variables.x: " + variable + " at line 3 column 6"},
  };
  // ASSERT_FALSE ends the test at the first text that was accepted, so error() is never called on
  // a value.
  for (const auto& c : cases) {
    auto got = read_meta_yaml(c.yaml);
    ASSERT_FALSE(got) << c.yaml;
    EXPECT_EQ(got.error(), c.message) << c.yaml;
  }
}

// A JSON array gives the fields by position, in the order the YAML writer uses: name, notes,
// variables, and so on. ["Demo","n",{"v":"1"}] therefore sets name, notes and variables, and an
// array shorter than the full seven elements is accepted. JSON messages carry no position.
TEST(CollectionBridge, JsonForms) {
  auto only_name = read_meta_json(nlohmann::json::parse(R"({"name":"Demo"})"));
  ASSERT_TRUE(only_name);
  EXPECT_EQ(*only_name, named("Demo"));
  auto arr = read_meta_json(nlohmann::json::parse(R"(["Demo","n",{"v":"1"}])"));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->variables.at("v"), VariableValue::plain("1"));
  struct Case { const char* json; const char* message; };
  const Case cases[] = {
      {R"({"name":null})", "invalid type: unit value, expected a string"},
      {R"({"name":"a","mock":{"latency_ms":1.5}})", "data did not match any variant of untagged enum Latency"},
      {R"({"name":"a","variables":{"port":8080}})", "data did not match any variant of untagged enum VariableValue"},
      {R"({"name":"a","variables":null})", "invalid type: unit value, expected a map"},
      {R"({"name":"a","mock":null})", "invalid type: unit value, expected struct MockRules"},
      {R"({"name":"a","mock":{"chaos":300}})", "invalid value: integer `300`, expected u8"},
      {R"([])", "invalid length 0, expected struct CollectionMeta with 7 elements"},
      {R"(["a",null])", "invalid type: unit value, expected a string"},
  };
  for (const auto& c : cases) {
    // nlohmann::json::parse throws on malformed JSON, so every case text here is well-formed JSON.
    auto got = read_meta_json(nlohmann::json::parse(c.json));
    ASSERT_FALSE(got) << c.json;
    EXPECT_EQ(got.error(), c.message) << c.json;
  }
  // Only latency_ms was given, so the JSON shows the mock map holding latency_ms alone, with no
  // chaos key.
  auto ranged = read_meta_json(nlohmann::json::parse(R"({"name":"a","mock":{"latency_ms":{"min":100,"max":300}}})"));
  ASSERT_TRUE(ranged) << ranged.error();
  EXPECT_EQ(collection::meta_to_json(*ranged).dump(),
            R"({"name":"a","variables":{},"auth":null,"mock":{"latency_ms":{"min":100,"max":300}}})");
}

// The written variables come out in the order host, pass, port; "port: ''" stays a plain empty
// text, and an empty variable map is written as "{}".
TEST(EnvironmentFile, ReadsWritesAndRefuses) {
  const std::string file = "name: Local\nvariables:\n  host: localhost\n  pass:\n    keychain: local-pass\n  port: ''\n";
  auto env = read_environment_yaml(file);
  ASSERT_TRUE(env) << env.error();
  EXPECT_EQ(env->variables.at("port"), VariableValue::plain(""));
  EXPECT_EQ(write_environment_yaml(*env), file);
  EXPECT_EQ(write_environment_yaml(Environment{"E", {}}), "name: E\nvariables: {}\n");
  EXPECT_EQ(environment::environment_to_json(*env).dump(),
            R"({"name":"Local","variables":{"host":"localhost","pass":{"keychain":"local-pass"},"port":""}})");

  struct Case { std::string yaml; std::string message; };
  const Case cases[] = {
      {"", "missing field `name`"},
      {"name: a\nname: b\n", "duplicate field `name` at line 2 column 1"},
      {"- x\n", "invalid type: sequence, expected struct Environment"},
      {"name: a\nvariables:\n  p: 8080\n",
       "variables.p: data did not match any variant of untagged enum VariableValue at line 3 column 6"},
  };
  for (const auto& c : cases) {
    auto got = read_environment_yaml(c.yaml);
    ASSERT_FALSE(got) << c.yaml;
    EXPECT_EQ(got.error(), c.message) << c.yaml;
  }
  // The array form of an Environment has two positions, name and variables, so an empty array is
  // refused with that count.
  auto json_env = read_environment_json(nlohmann::json::parse(R"([])"));
  ASSERT_FALSE(json_env);
  EXPECT_EQ(json_env.error(), "invalid length 0, expected struct Environment with 2 elements");
  // read_variables_json reads a bare variable map. The secret's extra key x is dropped, and the
  // output puts a before b.
  auto vars = environment::read_variables_json(nlohmann::json::parse(R"({"b":"1","a":{"keychain":"k","x":1}})"));
  ASSERT_TRUE(vars) << vars.error();
  EXPECT_EQ(environment::variables_to_json(*vars).dump(), R"({"a":{"keychain":"k"},"b":"1"})");
  auto bad = environment::read_variables_json(nlohmann::json::parse(R"({"a":[1]})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "data did not match any variant of untagged enum VariableValue");
}

}  // namespace
}  // namespace korvane::model
