/*
 * Tests how the auth block of a request file is read and written. Each YAML case is appended to a
 * fixed request head and read as a whole request through request::read_request_yaml, so both
 * results and error positions come from the full text. The writing cases round-trip each Auth
 * through YAML and JSON and require both to read back equal. The last test covers read_auth_json
 * alone, whose errors carry no path or position.
 */
#include "model/request.hpp"

#include <gtest/gtest.h>

namespace korvane::model {
namespace {

const std::string kHead = "name: a\nmethod: GET\nurl: x\n";

// Returns only the auth of the whole request, or the request reader's error text unchanged; a
// request without an auth key gives nullopt rather than an error.
std::expected<std::optional<Auth>, std::string> read_auth_yaml(const std::string& auth_lines) {
  auto r = request::read_request_yaml(kHead + auth_lines);
  if (!r) return std::unexpected(r.error());
  return r->auth;
}

TEST(AuthFile, KindsReadFromMappingsAndSequences) {
  // The accepted cases show that field order does not matter, that a field of another kind
  // (username under bearer) is dropped, that a sequence gives the kind first and then its fields
  // in order, and that null, ~, an empty value or no key all mean no auth.
  struct Case { std::string yaml; std::optional<Auth> auth; };
  const Case cases[] = {
      {"auth:\n  type: basic\n  username: u\n  password: p\n", Auth{Auth::Basic{"u", "p"}}},
      {"auth:\n  password: p\n  username: u\n  type: basic\n", Auth{Auth::Basic{"u", "p"}}},
      {"auth:\n  type: bearer\n  token: t\n  username: stray\n", Auth{Auth::Bearer{"t"}}},
      {"auth:\n  type: apikey\n  key: X-Key\n  value: v\n  in: query\n",
       Auth{Auth::ApiKey{"X-Key", "v", ApiKeyLocation::Query}}},
      {"auth:\n  type: basic\n  username: ''\n  password: '1234'\n", Auth{Auth::Basic{"", "1234"}}},
      {"auth: [bearer, tok]\n", Auth{Auth::Bearer{"tok"}}},
      {"auth: null\n", std::nullopt},
      {"auth: ~\n", std::nullopt},
      {"auth:\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_auth_yaml(c.yaml);
    // The error text is streamed so a wrongly refused case shows why.
    ASSERT_TRUE(got) << c.yaml << got.error();
    EXPECT_EQ(*got, c.auth) << c.yaml;
  }
}

TEST(AuthFile, Refusals) {
  struct Case { std::string yaml; std::string message; };
  const Case cases[] = {
      {"auth:\n  type: Bearer\n  token: t\n",
       "auth.type: unknown variant `Bearer`, expected one of `basic`, `bearer`, `apikey` at line 5 column 9"},
      {"auth: {}\n", "auth: missing field `type` at line 4 column 7"},
      {"auth: []\n", "auth: missing field `type` at line 4 column 7"},
      {"auth:\n  token: t\n", "auth: missing field `type` at line 5 column 3"},
      {"auth:\n  type: bearer\n  type: basic\n", "auth: duplicate field `type` at line 6 column 3"},
      {"auth:\n  type: 5\n", "auth.type: unknown variant `5`, expected one of `basic`, `bearer`, `apikey` at line 5 column 9"},
      {"auth:\n  type: [basic]\n", "auth.type: invalid type: sequence, expected variant identifier at line 5 column 9"},
      {"auth:\n  type: basic\n  username: u\n  username: v\n  password: p\n",
       "auth: duplicate field `username` at line 7 column 3"},
      {"auth:\n  type: basic\n  username: u\n  password: 1234\n",
       "auth.password: invalid type: integer `1234`, expected a string at line 7 column 13"},
      {"auth:\n  type: basic\n  username: true\n  password: p\n",
       "auth.username: invalid type: boolean `true`, expected a string at line 6 column 13"},
      {"auth:\n  type: basic\n  username:\n  password: p\n",
       "auth.username: invalid type: unit value, expected a string at line 7 column 3"},
      {"auth:\n  type: basic\n  password: p\n", "auth: missing field `username` at line 5 column 3"},
      {"auth:\n  type: apikey\n  key: k\n  value: v\n", "auth: missing field `in` at line 5 column 3"},
      {"auth:\n  type: apikey\n  key: k\n  value: v\n  in: Header\n",
       "auth.in: unknown variant `Header`, expected `header` or `query` at line 8 column 7"},
      {"auth:\n  type: basic\n  username: u\n  username: v\n",
       "auth: duplicate field `username` at line 7 column 3"},
      {"auth: [bearer]\n",
       "auth: invalid length 0, expected struct variant Auth::Bearer with 1 element at line 4 column 7"},
      {"auth: [basic, u]\n",
       "auth: invalid length 1, expected struct variant Auth::Basic with 2 elements at line 4 column 7"},
      {"auth: [bearer, a, b]\n", "auth: invalid length 2, expected 1 element in sequence at line 4 column 7"},
      {"auth: bearer\n", "auth: invalid type: string \"bearer\", expected internally tagged enum Auth at line 4 column 7"},
      {"auth: 5\n", "auth: invalid type: integer `5`, expected internally tagged enum Auth at line 4 column 7"},
  };
  // ASSERT_FALSE guards got.error(), which may only be read from a failed result.
  for (const auto& c : cases) {
    auto got = read_auth_yaml(c.yaml);
    ASSERT_FALSE(got) << c.yaml;
    EXPECT_EQ(got.error(), c.message) << c.yaml;
  }
}

// The writer puts type first and quotes texts that would otherwise read back as another type:
// empty, digits, true, ~.
TEST(AuthFile, WritesTagFirstAndQuotesTextsThatReadAsOtherTypes) {
  struct Case { Auth auth; std::string yaml; std::string json; };
  const Case cases[] = {
      {Auth{Auth::Basic{"", "1234"}}, "auth:\n  type: basic\n  username: ''\n  password: '1234'\n",
       R"({"type":"basic","username":"","password":"1234"})"},
      {Auth{Auth::Bearer{"true"}}, "auth:\n  type: bearer\n  token: 'true'\n", R"({"type":"bearer","token":"true"})"},
      {Auth{Auth::ApiKey{"X-Key", "~", ApiKeyLocation::Header}},
       "auth:\n  type: apikey\n  key: X-Key\n  value: '~'\n  in: header\n",
       R"({"type":"apikey","key":"X-Key","value":"~","in":"header"})"},
  };
  for (const auto& c : cases) {
    Request r;
    r.name = "a";
    r.url = "x";
    r.auth = c.auth;
    const std::string yaml = request::write_request_yaml(r);
    // Only asks that the auth block appears somewhere in the written request; the name and url
    // lines around it are not checked here.
    EXPECT_NE(yaml.find(c.yaml), std::string::npos) << yaml;
    // The JSON keys come in the same order as the YAML fields, tag first.
    EXPECT_EQ(request::auth_to_json(c.auth).dump(), c.json);
    auto back = request::read_request_yaml(yaml);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->auth, c.auth);
    auto from_json = request::read_auth_json(nlohmann::json::parse(c.json));
    ASSERT_TRUE(from_json) << from_json.error();
    EXPECT_EQ(*from_json, c.auth);
  }
}

TEST(AuthBridge, JsonReadingRules) {
  struct Case { const char* json; const char* message; };
  const Case cases[] = {
      {R"({"type":"basic","username":1,"password":"p"})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"bearer","token":null})", "invalid type: unit value, expected a string"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"token":"t"})", "missing field `type`"},
      {R"({"type":"apikey","value":"v","key":"k","in":"cookie"})",
       "unknown variant `cookie`, expected `header` or `query`"},
      {R"("basic")", "invalid type: string \"basic\", expected internally tagged enum Auth"},
  };
  // JSON refusals use the YAML wording but without a field path or a line and column.
  for (const auto& c : cases) {
    auto got = request::read_auth_json(nlohmann::json::parse(c.json));
    ASSERT_FALSE(got) << c.json;
    EXPECT_EQ(got.error(), c.message) << c.json;
  }
  // A repeated key keeps its last value in JSON.
  auto last = request::read_auth_json(nlohmann::json::parse(R"({"type":"bearer","token":"a","token":"b"})"));
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(*last, (Auth{Auth::Bearer{"b"}}));
  // An in value given as an object keyed by the location, with a null value, is read as that
  // location.
  auto in_object = request::read_auth_json(nlohmann::json::parse(R"({"type":"apikey","key":"k","value":"v","in":{"query":null}})"));
  ASSERT_TRUE(in_object) << in_object.error();
  EXPECT_EQ(std::get<Auth::ApiKey>(in_object->kind).in, ApiKeyLocation::Query);
}

}  // namespace
}  // namespace korvane::model
