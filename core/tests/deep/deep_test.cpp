// Deeply nested values from outside (a server, a file, a script) through every place that reads,
// writes or walks structured values: each ends with an error record or an absent value, never
// with an exhausted stack.
#include <gtest/gtest.h>

#include <functional>

#include "http/engine.hpp"
#include "model/load.hpp"
#include "model/request.hpp"
#include "script/runner.hpp"
#include "support/deep_values.hpp"
#include "support/temp_tree.hpp"
#include "text/decode.hpp"
#include "text/json.hpp"
#include "vars/capture.hpp"

namespace korvane {
namespace {

using korvane::testing::deep_text;
using korvane::testing::kDeep;
using korvane::testing::Shape;

model::ResolvedRequest graphql_request(std::string variables) {
  model::ResolvedRequest r;
  r.name = "deep";
  r.method = model::Method::POST;
  // Nothing listens there: the body is built before the exchange and its error wins.
  r.url = "http://127.0.0.1:1/graphql";
  r.body_mode = model::BodyMode::Graphql;
  model::Value body = model::Value::map();
  body.add("query", model::Value::of_string("query Q($v: JSON) { echo(v: $v) }"));
  body.add("variables", model::Value::of_string(std::move(variables)));
  r.body = std::move(body);
  return r;
}

script::ScriptInput post_input(std::string body) {
  script::ScriptInput in;
  in.kind = script::Kind::post;
  in.request_name = "deep";
  in.request = script::ScriptRequest{"http://127.0.0.1/", "GET", {}, std::nullopt, "auto"};
  in.response = script::ScriptResponse{200, {{"content-type", "application/json"}}, std::move(body), 1};
  return in;
}

std::string request_file(const std::string& body) {
  return "name: deep\nmethod: POST\nurl: http://127.0.0.1/\nbody: " + body + "\n";
}

// Each place gets the deep text of one row and checks its own outcome.
struct Place {
  const char* name;
  std::function<void(const std::string& deep)> check;
};

const Place kPlaces[] = {
    {"capture of $ and $.a",
     [](const std::string& deep) {
       const auto got = vars::capture::capture_values({{"all", "$"}, {"inner", "$.a"}, {"id", "header:x-id"}},
                                                      {{"x-id", "7"}}, deep);
       ASSERT_EQ(got.size(), 3u);
       // The body is no JSON document the captures can read; the header still is captured.
       EXPECT_EQ(got[0], (vars::capture::Captured{"all", "$", std::nullopt}));
       EXPECT_EQ(got[1], (vars::capture::Captured{"id", "header:x-id", "7"}));
       EXPECT_EQ(got[2], (vars::capture::Captured{"inner", "$.a", std::nullopt}));
     }},
    {"GraphQL variables",
     [](const std::string& deep) {
       auto engine = http::HttpProtocol::new_({});
       ASSERT_TRUE(engine) << engine.error().debug();
       auto got = engine->send(graphql_request(deep));
       ASSERT_FALSE(got);
       EXPECT_EQ(got.error(), AppError::with_detail("http_error", "GraphQL variables of 'deep' are not valid JSON",
                                                    "recursion limit exceeded"));
     }},
    {"a body shown to scripts",
     [](const std::string& deep) {
       // The text reaches the script unchanged, and the engine's own reader takes it whole.
       auto got = script::run_with_log("request post-response",
                                       "pm.test('size', function () { if (pm.response.text().length !== " +
                                           std::to_string(deep.size()) +
                                           ") throw new Error('changed'); });\n"
                                           "pm.test('json', function () { if (typeof pm.response.json() !== 'object') "
                                           "throw new Error('not read'); });",
                                       post_input(deep));
       ASSERT_TRUE(got.result) << got.result.error().debug();
       EXPECT_EQ(got.result->tests, (std::vector<script::TestResult>{{"size", true, std::nullopt},
                                                                     {"json", true, std::nullopt}}));
     }},
    {"script output",
     [](const std::string& deep) {
       auto got = script::read_output(R"({"request":)" + deep + "}");
       ASSERT_FALSE(got);
       EXPECT_EQ(got.error(), AppError::with_detail("internal_error", "cannot decode script output",
                                                    "recursion limit exceeded"));
     }},
    {"a record from the bridge",
     [](const std::string& deep) {
       auto root = text::parse_json(R"({"name":"deep","method":"GET","url":"x","body":)" + deep + "}");
       ASSERT_FALSE(root);
       EXPECT_EQ(root.error(), "recursion limit exceeded");
     }},
    {"a YAML request file",
     [](const std::string& deep) {
       testing::TempTree tree;
       tree.write("deep.yaml", request_file(deep));
       auto got = model::disk::load_request(tree / "deep.yaml");
       ASSERT_FALSE(got);
       EXPECT_EQ(got.error().code, "yaml_invalid");
       ASSERT_TRUE(got.error().detail);
       EXPECT_NE(got.error().detail->find("recursion limit exceeded"), std::string::npos) << *got.error().detail;
     }},
};

TEST(DeepValues, EndWithAnErrorInEveryPlace) {
  for (const auto& deep : kDeep) {
    const std::string text = deep_text(deep.shape, deep.depth);
    for (const auto& place : kPlaces) {
      SCOPED_TRACE(std::string(place.name) + ", " + deep.name);
      place.check(text);
    }
  }
}

// A script that hands such a value back (as a variable's value) is ended by the engine's time
// limit: the engine's JSON writer takes time that grows with the square of the depth.
TEST(DeepValues, AScriptThatWritesADeepValueEndsWithAnError) {
  auto got = script::run_with_log("request post-response", "pm.variables.set('x', pm.response.json());",
                                  post_input(deep_text(Shape::Arrays, 100'000)));
  ASSERT_FALSE(got.result);
  EXPECT_EQ(got.result.error().code, "script_error");
  EXPECT_TRUE(got.result.error().message.starts_with("request post-response: ")) << got.result.error().message;
}

// YAML aliases can place an anchored tree inside another: each anchor below stays within the
// reader's nesting limit, yet the body they build is 20 × 100 levels deep.
TEST(DeepValues, AliasesThatStackAnchorsEndWithAnError) {
  std::string body = "\n";
  std::string previous = "1";
  for (int i = 0; i < 20; ++i) {
    body += "  - &a" + std::to_string(i) + " " + std::string(100, '[') + previous + std::string(100, ']') + "\n";
    previous = "*a" + std::to_string(i);
  }
  auto got = model::request::read_request_yaml(request_file(body));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("recursion limit exceeded"), std::string::npos) << got.error();
}

// Ordinary depths keep their meaning: a capture of "$" still gives the compact document.
TEST(DeepValues, TheLimitsLeaveOrdinaryDepthsAlone) {
  const std::string body = deep_text(Shape::Objects, text::kMaxBodyJsonDepth);
  const auto got = vars::capture::capture_values({{"all", "$"}}, {}, body);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value, body);

  auto engine = http::HttpProtocol::new_({});
  ASSERT_TRUE(engine);
  auto sent = engine->send(graphql_request(deep_text(Shape::Arrays, text::kMaxJsonDepth)));
  ASSERT_TRUE(sent) << sent.error().debug();
  EXPECT_EQ(sent->status, 0);  // built, then refused by the closed port

  auto request = model::request::read_request_yaml(request_file(deep_text(Shape::Arrays, text::kMaxJsonDepth - 1)));
  ASSERT_TRUE(request) << request.error();
}

}  // namespace
}  // namespace korvane
