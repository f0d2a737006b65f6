/*
 * Tests collection_config, which turns a collection, an optional environment name, a mock mode and
 * a port into the mock server's Config. Each test builds a collection in memory, calls the local
 * build helper and checks either the resolved fields (variable scopes, default and per-request
 * upstreams, route base paths) or the error code and message. The upstream tests show how an
 * explicit Upstream, base URL variables and request URLs are tried and normalised, and how the
 * server refuses an upstream that loops back to itself. The last test covers file_string and
 * apply_recordings, which fold recording drafts into a collection.
 */
#include <gtest/gtest.h>

#include "mock/config.hpp"
#include "mock_fixtures.hpp"
#include "vars/secrets.hpp"

namespace korvane::mock::server {
namespace {

using korvane::mock::testing::CollectionBuilder;
using korvane::mock::testing::request;
using model::Method;

// No test stores a secret, so a single empty secret source is shared by every build.
const vars::secrets::NoSecrets kNoSecrets;

// Takes a copy of the builder's collection, so a test can change the builder after one build and
// build again, as ModeMockNeverResolvesUpstreams does.
std::expected<Config, AppError> build(const CollectionBuilder& b, MockMode mode, std::uint16_t port = 4010,
                                      std::optional<std::string> env = std::nullopt) {
  return collection_config(b.build(), env, mode, port, kNoSecrets);
}

TEST(MockConfig, RulesAndEnvironmentAreChecked) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> chaos;
    std::optional<model::Latency> latency;
    std::optional<std::string> env;
    const char* code;
    const char* message;
  };
  // A null code means the case must succeed. "chaos 100" and "range 5..5" pin the inclusive
  // bounds. "both bad" shows that chaos is checked before latency, so only the first failing rule
  // is reported.
  const Case cases[] = {
      {"chaos 100", 100, std::nullopt, std::nullopt, nullptr, nullptr},
      {"chaos 101", 101, std::nullopt, std::nullopt, "mock_config_error", "chaos must be between 0 and 100"},
      {"range 5..5", std::nullopt, model::Latency{model::Latency::Range{5, 5}}, std::nullopt, nullptr, nullptr},
      {"range 6..5", std::nullopt, model::Latency{model::Latency::Range{6, 5}}, std::nullopt, "mock_config_error",
       "latency_ms range min must be <= max"},
      {"both bad: chaos first", 150, model::Latency{model::Latency::Range{6, 5}}, std::nullopt, "mock_config_error",
       "chaos must be between 0 and 100"},
      {"unknown environment", std::nullopt, std::nullopt, "Staging", "environment_not_found",
       "environment 'Staging' does not exist"},
      {"environment by exact name", std::nullopt, std::nullopt, "Local", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CollectionBuilder b;
    b.c.meta.mock.chaos = c.chaos;
    b.c.meta.mock.latency_ms = c.latency;
    b.env("Local", {});
    auto got = build(b, MockMode::Mock, 4010, c.env);
    if (!c.code) {
      ASSERT_TRUE(got) << got.error().debug();
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code);
    EXPECT_EQ(got.error().message, c.message);
  }
}

// Variables from the selected environment shadow collection variables of the same name, while
// names only the collection defines still resolve. Without an environment, environment_variables
// stays empty.
TEST(MockConfig, EnvironmentVariablesComeFirst) {
  CollectionBuilder b;
  b.var("a", "collection").var("b", "collection b").env("Local", {{"a", model::VariableValue::plain("env")}});
  auto with_env = build(b, MockMode::Mock, 4010, "Local");
  ASSERT_TRUE(with_env);
  EXPECT_EQ(std::get<model::VariableValue::Plain>(with_env->scopes().lookup("a")->form).text, "env");
  EXPECT_EQ(std::get<model::VariableValue::Plain>(with_env->scopes().lookup("b")->form).text, "collection b");
  auto without = build(b, MockMode::Mock);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->environment_variables);
  EXPECT_EQ(std::get<model::VariableValue::Plain>(without->scopes().lookup("a")->form).text, "collection");
}

TEST(MockConfig, UpstreamRules) {
  struct Case {
    const char* name;
    std::optional<std::string> upstream;
    std::uint16_t port;
    const char* want;  // default upstream, or the error message
    bool ok;
  };
  const Case cases[] = {
      {"normalised", "HTTPS://API.Example.COM:443/v1/?q=1#frag", 4010, "https://api.example.com/v1", true},
      {"bare origin", "http://api.example.com", 4010, "http://api.example.com", true},
      {"variable", "{{base_url}}", 4010, "http://real.example.com", true},
      {"ftp", "ftp://files.example.com", 4010, "upstream must be an http(s) URL with a host", false},
      {"not a URL", "not a url", 4010, "upstream is not a valid URL", false},
      {"itself by localhost", "http://localhost:4010", 4010,
       "upstream points to this mock server; set it to the real API", false},
      {"loopback on another port", "http://localhost:4010", 4011, "http://localhost:4010", true},
      {"127.0.0.1 default port 80", "http://127.0.0.1", 80, "upstream points to this mock server; set it to the real API",
       false},
      {"127.0.0.1 on 4010", "http://127.0.0.1", 4010, "http://127.0.0.1", true},
      {"mapped v6", "http://[::ffff:127.0.0.1]:4010", 4010,
       "upstream points to this mock server; set it to the real API", false},
      {"v6 loopback", "http://[::1]:4010", 4010, "upstream points to this mock server; set it to the real API", false},
      {"name under localhost", "https://api.localhost.:443", 443,
       "upstream points to this mock server; set it to the real API", false},
      {"other host on our port", "http://example.com:4010", 4010, "http://example.com:4010", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CollectionBuilder b;
    b.var("base_url", "http://real.example.com/");
    b.add("a.yaml", request("A", Method::GET, "/users"));
    b.c.meta.mock.upstream = c.upstream;
    // Hybrid mode makes the upstream required. Because the request URL "/users" is relative, it
    // adds no per-request upstream.
    auto got = build(b, MockMode::Hybrid, c.port);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().debug();
      EXPECT_EQ(got->default_upstream, c.want);
      EXPECT_TRUE(got->request_upstreams.empty());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, "mock_config_error");
      EXPECT_EQ(got.error().message, c.want);
    }
  }
}

// In mock mode nothing is forwarded, so neither the invalid upstream nor the undefined variable in
// the request URL is checked, and the route gets no base paths.
TEST(MockConfig, ModeMockNeverResolvesUpstreams) {
  CollectionBuilder b;
  b.upstream("not a url").add("a.yaml", request("A", Method::GET, "{{undefined}}/users"));
  auto got = build(b, MockMode::Mock);
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_FALSE(got->default_upstream);
  EXPECT_TRUE(got->request_upstreams.empty());
  EXPECT_TRUE(got->routes.at(0).second.base_paths.empty());
  // The same collection without the explicit upstream fails in hybrid mode with the variable error.
  b.c.meta.mock.upstream.reset();
  // Without an explicit upstream, hybrid mode falls back to the request URL. Its "{{undefined}}"
  // variable cannot be resolved, which gives var_not_found.
  auto hybrid = build(b, MockMode::Hybrid);
  ASSERT_FALSE(hybrid);
  EXPECT_EQ(hybrid.error().code, "var_not_found");
}

// Each absolute request URL yields its origin, without path or fragment and with a non-default
// port kept, keyed by request path. A relative URL yields none. Passthrough with two different
// origins picks no default.
TEST(MockConfig, UpstreamsFromRequests) {
  {
    CollectionBuilder b;
    b.add("a.yaml", request("A", Method::GET, "https://one.example.com/a#frag"))
        .add("b.yaml", request("B", Method::GET, "https://two.example.com:8443/b"))
        .add("c.yaml", request("C", Method::GET, "/relative"));
    auto got = build(b, MockMode::Passthrough);
    ASSERT_TRUE(got) << got.error().debug();
    EXPECT_FALSE(got->default_upstream);
    ASSERT_EQ(got->request_upstreams.size(), 2u);
    EXPECT_EQ(got->request_upstreams.at("a.yaml"), "https://one.example.com");
    EXPECT_EQ(got->request_upstreams.at("b.yaml"), "https://two.example.com:8443");
  }
  {
    CollectionBuilder b;
    b.add("a.yaml", request("A", Method::GET, "https://one.example.com/a"))
        .add("b.yaml", request("B", Method::POST, "https://one.example.com/b"));
    // Both requests share one origin, so hybrid mode makes that origin the default while still
    // keeping an upstream for each request.
    auto got = build(b, MockMode::Hybrid);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->default_upstream, "https://one.example.com");
    EXPECT_EQ(got->request_upstreams.size(), 2u);
  }
}

TEST(MockConfig, UpstreamsFromBaseUrlVariables) {
  struct Case { const char* name; model::Variables env; const char* want; bool ok; };
  // "base_url", "BASE_URL" and "baseUrl" are all taken as base URL variables. Values that differ
  // only by a trailing slash count as one origin. Two different origins are ambiguous, an empty
  // value is not a valid URL, and no candidate at all yields the guidance message.
  const Case cases[] = {
      {"same origin twice", {{"base_url", model::VariableValue::plain("http://api.example.com/")},
                             {"BASE_URL", model::VariableValue::plain("http://api.example.com")}},
       "http://api.example.com", true},
      {"two origins", {{"base_url", model::VariableValue::plain("http://a.example.com")},
                       {"baseUrl", model::VariableValue::plain("http://b.example.com")}},
       "Several base URL variables are defined, but no request identifies its API. Add a request URL or set Upstream "
       "in Collection settings.", false},
      {"empty base_url", {{"base_url", model::VariableValue::plain("")}}, "upstream is not a valid URL", false},
      {"none", {}, "No real API base URL found. Set Upstream in Collection settings (e.g. {{base_url}}), or define a "
                   "base URL in your requests or selected environment.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CollectionBuilder b;
    b.add("a.yaml", request("A", Method::GET, "/users")).env("Local", c.env);
    auto got = build(b, MockMode::Hybrid, 4010, "Local");
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().debug();
      EXPECT_EQ(got->default_upstream, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.want);
    }
  }
}

TEST(MockConfig, RouteBasePaths) {
  struct Case {
    const char* name;
    std::optional<std::string> upstream;
    const char* url;
    std::vector<std::string> want;
  };
  // A base path comes from the path part of the variable that starts the request URL, followed by
  // the upstream's path. A path seen twice, "/v2" and "/v2/", is listed once. A bare-origin
  // variable contributes an empty path, a relative URL takes only the upstream path without query
  // or fragment, and an absolute URL or an unresolvable variable contributes none.
  const Case cases[] = {
      {"variable with a path", std::nullopt, "{{v2}}/users", {"/v2"}},
      {"variable and upstream path", "http://api.example.com/api", "{{v2}}/users", {"/v2", "/api"}},
      {"same path once", "http://api.example.com/v2/", "{{v2}}/users", {"/v2"}},
      {"bare origin variable", std::nullopt, "{{bare}}/users", {""}},
      {"relative url gets the upstream path", "https://API.example.com/v1/?q#f", "/users", {"/v1"}},
      {"absolute url gets none", "http://api.example.com/api", "http://other.example.com/users", {}},
      {"unresolvable variable", std::nullopt, "{{missing}}/users", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CollectionBuilder b;
    b.var("v2", "http://api.example.com/v2").var("bare", "http://api.example.com");
    b.c.meta.mock.upstream = c.upstream;
    b.add("a.yaml", request("A", Method::GET, c.url));
    auto got = build(b, MockMode::Mock);
    ASSERT_TRUE(got) << got.error().debug();
    EXPECT_EQ(got->routes.at(0).second.base_paths, c.want);
  }
}

TEST(MockConfig, FileStringAndRecordingsApplied) {
  // Backslashes become forward slashes, and a byte that is not valid UTF-8 is replaced by the
  // sequence the test expects.
  EXPECT_EQ(file_string("a\\b\\c.yaml"), "a/b/c.yaml");
  EXPECT_EQ(file_string(std::string("x\xff.yaml")), "x\xEF\xBF\xBD.yaml");

  CollectionBuilder b;
  b.add("users.yaml", request("Users", Method::GET, "/users"));
  model::Collection c = b.build();
  Drafts drafts;
  auto recorded = request("Users", Method::GET, "/changed-on-draft", {testing::example("Recorded 200", 200)});
  // The key "./users.yaml" still matches the request stored as "users.yaml", and only the recorded
  // request's examples replace the existing ones.
  drafts.emplace("./users.yaml", RecordingDraft{"./users.yaml", recorded, std::vector<model::Example>{}, 1});
  drafts.emplace("recorded/new.yaml", RecordingDraft{"recorded/new.yaml", request("New", Method::GET, "/new"), std::nullopt, 2});
  drafts.emplace("gone.yaml", RecordingDraft{"gone.yaml", request("Gone", Method::GET, "/gone"), std::vector<model::Example>{}, 3});
  // "gone.yaml" names no request in the collection and carries saved examples, so it is not added.
  // "recorded/new.yaml" has no saved examples and is appended, which gives two requests.
  apply_recordings(c, drafts);
  ASSERT_EQ(c.requests.size(), 2u);
  EXPECT_EQ(c.requests[0].request.url, "/users");  // only the examples come from the draft
  EXPECT_EQ(c.requests[0].request.examples.size(), 1u);
  EXPECT_EQ(c.requests[1].path, "recorded/new.yaml");
}

}  // namespace
}  // namespace korvane::mock::server
