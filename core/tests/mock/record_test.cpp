/*
 * Tests prepare_recording, which turns a captured exchange forwarded to the real API into a
 * request update or a new request under "recorded/", together with the recording draft's JSON
 * form. proxied builds such an exchange, and a CollectionBuilder and a temporary folder stand in
 * for the collection and its folder on disk. The tests cover the order of refusals, which headers
 * are kept, how a body becomes an example, replacement and naming of examples, and the path, URL
 * and parameters chosen for a new request.
 */
#include <gtest/gtest.h>

#include "mock/record.hpp"
#include "mock_fixtures.hpp"
#include "support/temp_tree.hpp"
#include "text/decode.hpp"

namespace korvane::mock::record {
namespace {

using korvane::mock::testing::CollectionBuilder;
using korvane::mock::testing::example;
using korvane::mock::testing::request;
using model::Method;
using text::Value;

// Marks the exchange as proxied, the only source that may be recorded. request_path is the request
// the server matched, if any.
capture::Exchange proxied(std::string method, std::string path, std::uint16_t status, HeaderPairs headers,
                          std::string body, std::optional<std::string> request_path = std::nullopt) {
  capture::Exchange x;
  x.event.method = std::move(method);
  x.event.path = std::move(path);
  x.event.status = status;
  x.event.source = Source::Proxy;
  x.event.request_path = std::move(request_path);
  x.response.headers = std::move(headers);
  x.response.body = capture::capture_body(body);
  return x;
}

TEST(PrepareRecording, ExampleHeadersAndBodies) {
  korvane::testing::TempTree tree;
  CollectionBuilder b;
  b.add("users.yaml", request("Users", Method::GET, "/users"));
  const auto c = b.build();

  // Volatile and per-connection headers are dropped, leaving only Content-Type and X-Request-Id.
  // The JSON object body becomes a value tree in which ints, floats, booleans and null keep their
  // kinds.
  auto json = prepare_recording(tree.root(), c,
                                proxied("GET", "/users", 200,
                                        {{"Date", "d"}, {"ETag", "e"}, {"Set-Cookie", "s"}, {"CF-Ray", "r"},
                                         {"X-RateLimit-Remaining", "1"}, {"X-Request-Id", "id"},
                                         {"Content-Type", "application/json; charset=utf-8"}},
                                        R"({"b":1,"a":[true,null,"x",1.5]})"),
                                false);
  ASSERT_TRUE(json) << json.error().debug();
  EXPECT_EQ(json->path, "users.yaml");
  const auto& ex = json->request.examples.at(0);
  EXPECT_EQ(ex.name, "Recorded 200");
  EXPECT_EQ(ex.headers, (model::TextMap{{"Content-Type", "application/json; charset=utf-8"}, {"X-Request-Id", "id"}}));
  Value want = Value::map();
  want.add("a", Value::seq({Value::of_bool(true), Value::null(), Value::of_string("x"), Value::of_float(1.5)}));
  want.add("b", Value::of_int(1));
  EXPECT_EQ(ex.body, want);
  EXPECT_FALSE(ex.when);

  struct Case { const char* body; std::optional<Value> want; };
  // Only a JSON object or array is parsed. A bare string or number is kept as its raw text,
  // invalid JSON as text, and an empty body leaves the example without a body.
  const Case cases[] = {
      {R"("text")", Value::of_string(R"("text")")},
      {"42", Value::of_string("42")},
      {"", std::nullopt},
      {"{broken", Value::of_string("{broken")},
  };
  // A reply nested deeper than a request file may hold is kept as its text, never parsed whole.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  auto kept = prepare_recording(tree.root(), c, proxied("GET", "/users", 200, {{"content-type", "application/json"}}, deep),
                                false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->request.examples.at(0).body, Value::of_string(deep));
  for (const auto& c2 : cases) {
    auto got = prepare_recording(tree.root(), c, proxied("GET", "/users", 200, {{"content-type", "application/json"}}, c2.body),
                                 false);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->request.examples.at(0).body, c2.want) << c2.body;
  }
}

TEST(PrepareRecording, RefusalsInOrder) {
  korvane::testing::TempTree tree;
  CollectionBuilder b;
  b.add("users.yaml", request("Users", Method::GET, "/users"));
  struct Case { capture::Exchange x; const char* message; };
  auto mock = proxied("GET", "/users", 200, {}, "x");
  mock.event.source = Source::Mock;
  auto binary = proxied("GET", "/users", 200, {}, "\xff");
  auto trace = proxied("TRACE", "/users", 200, {}, "x");
  auto moved = proxied("POST", "/users", 200, {}, "x", "users.yaml");
  // Each exchange fails one check only: a mock source, a single non-text body byte, the TRACE
  // method, or a POST matched to users.yaml, whose request is a GET.
  const Case cases[] = {
      {mock, "only real API responses can be recorded"},
      {binary, "response body is too large or binary to record"},
      {trace, "method TRACE cannot be recorded"},
      {moved, "the matched request was removed or changed; send the request again before recording"},
  };
  for (const auto& c : cases) {
    auto got = prepare_recording(tree.root(), b.build(), c.x, false);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "mock_record_error");
    EXPECT_EQ(got.error().message, c.message);
  }
  // A lower-case method is recorded into the request it matched.
  auto lower = prepare_recording(tree.root(), b.build(), proxied("get", "/users", 200, {}, "x", "./users.yaml"), false);
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->path, "users.yaml");
}

TEST(PrepareRecording, ReplaceAndNames) {
  korvane::testing::TempTree tree;
  CollectionBuilder b;
  b.add("u.yaml", request("U", Method::GET, "/u",
                          {example("Mine", 201), example("Recorded 201", 404), example("Other", 201),
                           example("Keep", 500)}));
  // With replace set and status 201, the two 201 examples "Mine" and "Other" are removed, so
  // replaced is 2. The new example takes the first one's place. It is named "Recorded 201 2"
  // because the 404 example already holds "Recorded 201". "Keep" stays last.
  auto replaced = prepare_recording(tree.root(), b.build(), proxied("GET", "/u", 201, {}, "x"), true);
  ASSERT_TRUE(replaced);
  const auto& ex = replaced->request.examples;
  ASSERT_EQ(ex.size(), 3u);
  EXPECT_EQ(ex[0].name, "Recorded 201 2");
  EXPECT_EQ(ex[1].name, "Recorded 201");
  EXPECT_EQ(ex[2].name, "Keep");
  EXPECT_EQ(replaced->outcome.replaced, 2u);

  // Without replace, the example is appended after the existing ones and nothing is counted as
  // replaced.
  auto appended = prepare_recording(tree.root(), b.build(), proxied("GET", "/u", 200, {}, "x"), false);
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->request.examples.back().name, "Recorded 200");
  EXPECT_EQ(appended->outcome.replaced, 0u);
}

TEST(PrepareRecording, NewRequestsUnderRecorded) {
  korvane::testing::TempTree tree;
  struct Case { std::optional<std::string> upstream; const char* url; };
  // Without an upstream the URL is the bare path. A variable or origin upstream has its spaces and
  // trailing slash trimmed and the path appended. An upstream that has its own path, "/v1", leaves
  // the URL relative.
  const Case cases[] = {
      {std::nullopt, "/users"},
      {"{{base_url}}/", "{{base_url}}/users"},
      {" https://api.example.com/ ", "https://api.example.com/users"},
      {"https://api.example.com/v1", "/users"},
  };
  for (const auto& c : cases) {
    CollectionBuilder b;
    b.c.meta.mock.upstream = c.upstream;
    auto x = proxied("GET", "/users", 200, {}, "x");
    // The repeated "a" keeps its last value, 2, and "+" is decoded as a space.
    x.query = "a=1&a=2&b=x+y";
    auto got = prepare_recording(tree.root(), b.build(), x, false);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->request.url, c.url);
    EXPECT_EQ(got->request.name, "GET /users");
    EXPECT_EQ(got->path, "recorded/get-users.yaml");
    EXPECT_EQ(got->request.params, (model::TextMap{{"a", "2"}, {"b", "x y"}}));
    EXPECT_EQ(got->request.mock, model::RequestMock::Examples);
  }
  // A file on disk that holds another request, and a draft-only request on the next name.
  tree.write("recorded/get-users.yaml", "name: POST /users\nmethod: POST\nurl: /users\n");
  CollectionBuilder b;
  b.add("recorded/get-users.yaml", request("POST /users", Method::POST, "/users"));
  b.add("recorded/get-users-2.yaml", request("Other", Method::GET, "/other"));
  auto got = prepare_recording(tree.root(), b.build(), proxied("GET", "/users", 200, {}, "x"), false);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->path, "recorded/get-users-2-2.yaml");
}

TEST(RecordingDraftForm, WrittenAndRead) {
  RecordingDraft d{"recorded/a.yaml", request("A", Method::GET, "/a"), std::nullopt, 7};
  // Absent saved examples are written as JSON null under "savedExamples", and they read back as
  // absent.
  const auto j = to_json(d);
  EXPECT_EQ(j.at("path"), "recorded/a.yaml");
  EXPECT_TRUE(j.at("savedExamples").is_null());
  EXPECT_EQ(j.at("revision"), 7);
  auto back = text::decode_json(j, decode_draft);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->request, d.request);
  EXPECT_FALSE(back->saved_examples);
  // A draft that lacks revision and savedExamples does not decode.
  auto missing = text::decode_json(nlohmann::ordered_json::parse(R"({"path":"a.yaml","request":{}})"), decode_draft);
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace korvane::mock::record
