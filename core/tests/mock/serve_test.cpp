/*
 * Tests the single-request pieces of the mock server without sockets: example selection and
 * rendering through serve_example, and template expansion in texts and value trees. It also covers
 * the seeded fake-data source, the Host header rule and response validation. Traffic capture with
 * its JSON form, and upstream target building with hop-by-hop header removal, come last. Configs
 * come from CollectionBuilder through collection_config in Mock mode. serve always answers with
 * the first route and a fresh fake::Random, so one seed gives one output.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "mock/capture.hpp"
#include "mock/fake.hpp"
#include "mock/proxy.hpp"
#include "mock/serve.hpp"
#include "mock/template.hpp"
#include "mock_fixtures.hpp"
#include "vars/secrets.hpp"

namespace korvane::mock::server {
namespace {

using korvane::mock::testing::CollectionBuilder;
using korvane::mock::testing::example;
using korvane::mock::testing::request;
using model::Method;
using text::Value;

// An empty secret source for every case that resolves no secret variable.
const vars::secrets::NoSecrets kNoSecrets;

// Builds a Mock-mode Config on port 4010 and throws with the error's debug text on failure, so a
// broken fixture stops the test at once.
Config config_with(CollectionBuilder b, std::optional<std::string> env = std::nullopt) {
  auto got = collection_config(b.build(), env, MockMode::Mock, 4010, kNoSecrets);
  if (!got) throw std::runtime_error(got.error().debug());
  return *got;
}

// Every request built here is a GET; the target keeps its query so conditions on query parameters
// can be exercised.
RequestHead head(std::string target, HeaderPairs headers = {}) { return RequestHead{"GET", std::move(target), std::move(headers)}; }

// Serves against the first route of the config with a fresh fake::Random from seed, so calls with
// one seed render the same random values. params stand in for what the router would have extracted
// from the path.
Reply serve(const Config& config, const RequestHead& request, std::uint64_t seed = 7,
            const route::PathParams& params = {}) {
  fake::Random random(seed);
  return serve_example(config, request, config.routes.at(0).second, params, kNoSecrets, random);
}

// Builds a When holding a single query-parameter condition name=value.
model::When when_param(std::string name, std::string value) {
  model::When w;
  w.param[std::move(name)] = std::move(value);
  return w;
}

TEST(ServeExample, ChoosesByConditionsThenFirst) {
  model::When header_mode;
  header_mode.header["X-Mode"] = "Full";
  CollectionBuilder b;
  b.add("a.yaml", request("A", Method::GET, "/a",
                          {example("first", 200, Value::of_string("first"), {}, when_param("mode", "full")),
                           example("plain", 201, Value::of_string("plain")),
                           example("header", 202, Value::of_string("header"), {}, header_mode),
                           example("any", 203, Value::of_string("any"), {}, model::When{})}));
  const Config config = config_with(b);
  struct Case { const char* target; HeaderPairs headers; const char* body; };
  // Examples with a When are tried in order, and the first whose conditions all hold wins; an
  // empty When always holds, so any catches what first and header miss. Of a repeated query
  // parameter the last value counts, and values are percent-decoded before comparing. Header names
  // compare without case but values exactly.
  const Case cases[] = {
      {"/a?mode=full", {}, "first"},
      {"/a?mode=other", {}, "any"},
      {"/a", {}, "any"},
      {"/a?mode=x&mode=full", {}, "first"},
      {"/a?mode=full&mode=x", {}, "any"},
      {"/a?mode=f%75ll", {}, "first"},
      {"/a", {{"x-mode", "Full"}}, "header"},
      {"/a", {{"x-mode", "full"}}, "any"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serve(config, head(c.target, c.headers)).body, c.body) << c.target;
  }

  CollectionBuilder fallback;
  // When no condition holds and no example has an empty When, the first example is served, even
  // though it has a condition and a later one has none. A query with a bad escape such as %ZZ does
  // not make serving fail.
  fallback.add("a.yaml", request("A", Method::GET, "/a",
                                 {example("A", 200, Value::of_string("A"), {}, when_param("mode", "full")),
                                  example("B", 200, Value::of_string("B"))}));
  const Config fb = config_with(fallback);
  EXPECT_EQ(serve(fb, head("/a?mode=full")).body, "A");
  EXPECT_EQ(serve(fb, head("/a")).body, "A");
  EXPECT_EQ(serve(fb, head("/a?q=%ZZ+x")).body, "A");
}

TEST(ServeExample, BodiesAndContentTypes) {
  Value object = Value::map();
  object.add("{{now}}", Value::of_string("time"));
  object.add("n", Value::of_int(5));
  object.add("s", Value::of_string("{{random.int}}"));
  object.add("ok", Value::of_bool(true));
  Value keyed = Value::map();
  keyed.add("x", Value::of_int(1));
  Value bad_key = Value::map();
  bad_key.entries.push_back(text::ValueEntry{Value::null(), Value::of_int(1)});
  Value number_key = Value::map();
  number_key.entries.push_back(text::ValueEntry{Value::of_int(3), Value::of_bool(false)});

  struct Case {
    const char* name;
    model::Example ex;
    std::uint16_t status;
    HeaderPairs headers;
    std::string body_pattern;  // a regular expression
  };
  // A string body is sent as text/plain and a mapping as application/json, unless the example sets
  // its own content type, which is kept as written. Placeholders are expanded in mapping keys and
  // string values, number keys become text, and headers come out sorted by name with the default
  // type placed among them. A body that cannot become JSON, such as one with a null key, and an
  // unknown variable in a header both turn into a 500 error reply.
  const Case cases[] = {
      {"uuid text", example("e", 200, Value::of_string("{{faker.uuid}}")), 200, {{"content-type", "text/plain"}},
       "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"},
      {"mapping", example("e", 201, object), 201, {{"content-type", "application/json"}},
       R"(\{"\d{4}-\d\d-\d\dT[^"]+Z":"time","n":5,"s":"\d+","ok":true\})"},
      {"own content type kept as written", example("e", 200, keyed, {{"Content-Type", "application/vnd+json"}, {"a", "1"}}),
       200, {{"Content-Type", "application/vnd+json"}, {"a", "1"}}, R"(\{"x":1\})"},
      {"no body", example("e", 204), 204, {}, ""},
      {"null body", example("e", 200, Value::null()), 200, {}, ""},
      {"number key written as text", example("e", 200, number_key), 200, {{"content-type", "application/json"}},
       R"(\{"3":false\})"},
      {"null key", example("e", 200, bad_key), 500, {{"content-type", "application/json"}},
       R"(\{"code":"mock_error","message":"cannot serialize example body to JSON"\})"},
      {"unknown variable in a header", example("e", 200, std::nullopt, {{"x", "{{nope}}"}}), 500,
       {{"content-type", "application/json"}}, R"(\{"code":"var_not_found","message":"variable 'nope' is not defined"\})"},
      {"headers sorted after the default type", example("e", 200, Value::of_string("x"), {{"z-last", "1"}, {"A", "2"}}),
       200, {{"A", "2"}, {"content-type", "text/plain"}, {"z-last", "1"}}, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CollectionBuilder b;
    b.add("a.yaml", request("A", Method::GET, "/a", {c.ex}));
    const Reply reply = serve(config_with(b), head("/a"));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.headers, c.headers);
    EXPECT_TRUE(std::regex_match(reply.body, std::regex(c.body_pattern))) << reply.body;
    // A 500 here comes only from a rendering or serialization failure, so its source is Error
    // rather than Mock.
    EXPECT_EQ(reply.source, c.status == 500 ? Source::Error : Source::Mock);
  }

  CollectionBuilder none;
  none.add("a.yaml", request("A", Method::GET, "/a"));
  const Reply empty = serve(config_with(none), head("/a"));
  // A route without examples answers 404 no_examples, still counted as a Mock answer.
  EXPECT_EQ(empty.status, 404);
  EXPECT_EQ(empty.body, R"({"code":"no_examples","message":"route has no examples"})");
  EXPECT_EQ(empty.source, Source::Mock);
}

TEST(MockTemplate, RenderingTable) {
  model::Variables env{{"id", model::VariableValue::plain("from-env")},
                       {"other", model::VariableValue::plain("{{inner}}")},
                       {"$guid", model::VariableValue::plain("dollar")},
                       {"token", model::VariableValue::secret("api-token")},
                       {"missing", model::VariableValue::secret("no-such-key")}};
  model::Variables collection{{"name", model::VariableValue::plain("collection")}};
  vars::scope::VarScopes scopes;
  scopes.environment = &env;
  scopes.collection = &collection;
  auto secrets = vars::secrets::MemorySecrets::with({{"api-token", "s3cret"}});
  const route::PathParams params{{"id", "42"}, {"now", "param-now"}};

  struct Case { const char* text; const char* want; const char* code; };
  // Path parameters win over collection variables, and spaces inside braces are trimmed. A
  // resolved value is inserted as is without a second pass, so {{inner}} comes out unexpanded. A
  // stray }} is plain text. Secret variables are looked up by their key in the secret source, and
  // a missing key is its own error, secret_not_found.
  const Case cases[] = {
      {"a}}b", "a}}b", nullptr},
      {"{{id}}", "42", nullptr},
      {"{{ name }}!", "collection!", nullptr},
      {"{{other}}", "{{inner}}", nullptr},
      {"{{$guid}}", "dollar", nullptr},
      {"Bearer {{token}}", "Bearer s3cret", nullptr},
      {"{{ random.int }}", "189009", nullptr},
      {"{{random.int}} {{random.int}}", "189009 477382", nullptr},
      {"{{faker.name}}", "Noah Costa", nullptr},
      {"{{faker.email}}", "noah.river@yahoo.com", nullptr},
      {"{{faker.uuid}}", "9f6d8fec-f88e-4cd5-98e4-30bb1511f2d2", nullptr},
      {"{{random.int", nullptr, "var_unclosed"},
      {"{{nothing}}", nullptr, "var_not_found"},
      {"{{missing}}", nullptr, "secret_not_found"},
  };
  for (const auto& c : cases) {
    // Each case restarts from seed 2024, so the pinned random and fake values hold for that seed
    // and draw order. The second random.int in one text takes the next value from the same source.
    fake::Random random(2024);
    auto got = templates::render_template(c.text, params, scopes, *secrets, random);
    if (c.want) {
      ASSERT_TRUE(got) << c.text << " " << got.error().debug();
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().code, c.code) << c.text;
    }
  }
  fake::Random random(1);
  auto now = templates::render_template("{{now}}", params, scopes, *secrets, random);
  ASSERT_TRUE(now);
  // Errors carry both a code and a message that names the placeholder or variable.
  EXPECT_NE(*now, "param-now");  // built-ins win over path parameters
  auto unclosed = templates::render_template("{{x", {}, scopes, *secrets, random);
  EXPECT_EQ(unclosed.error().message, "placeholder '{{' without closing '}}'");
  auto nf = templates::render_template("{{ nothing }}", {}, scopes, *secrets, random);
  EXPECT_EQ(nf.error().message, "variable 'nothing' is not defined");
}

// render_value also renders mapping keys and sequence elements, leaving non-strings untouched.
// When two keys render to the same text, the merged entry keeps the earlier one's position but the
// later value. Here {{k}} becomes a, collides with the literal key a, and leaves two entries, the
// first being a: second.
TEST(MockTemplate, MappingKeysRenderedAndMerged) {
  Value v = Value::map();
  v.add("{{k}}", Value::of_string("first"));
  v.add("b", Value::seq({Value::of_string("{{k}}"), Value::of_int(7)}));
  v.add("a", Value::of_string("second"));
  model::Variables collection{{"k", model::VariableValue::plain("a")}};
  vars::scope::VarScopes scopes;
  scopes.collection = &collection;
  fake::Random random(1);
  auto got = templates::render_value(v, {}, scopes, kNoSecrets, random);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->entries.size(), 2u);
  EXPECT_EQ(got->entries[0].key, Value::of_string("a"));
  EXPECT_EQ(got->entries[0].value, Value::of_string("second"));
  EXPECT_EQ(got->entries[1].value, Value::seq({Value::of_string("a"), Value::of_int(7)}));
}

// Two sources with one seed yield the same sequence. integer stays at or below 1,000,000, and
// every email fits the local@domain pattern. between(5, 7) includes both ends, with all three
// values showing up in 3000 draws.
TEST(MockFake, SeededSourceIsRepeatableAndInRange) {
  fake::Random a(99), b(99);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(fake::email(a), fake::email(b));
    EXPECT_LE(fake::integer(a), 1'000'000u);
    // Drawing from b as well keeps its sequence in step with a for the next email.
    fake::integer(b);
  }
  fake::Random r(5);
  const std::regex mail(R"([a-z]+([0-9]+|[._][a-z]+)?@[a-z.]+)");
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(std::regex_match(fake::email(r), mail));
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 3000; ++i) seen.insert(r.between(5, 7));
  EXPECT_EQ(seen, (std::set<std::uint64_t>{5, 6, 7}));
}

TEST(MockHost, AllowedHosts) {
  struct Case { std::optional<std::string> host; bool allowed; };
  // A request without a Host header is allowed. So are localhost and any name under .localhost in
  // any letter case, with or without a port, as well as IPv4 literals and bracketed IP literals;
  // text before @ is ignored. Refused are names that merely contain localhost, a trailing dot, an
  // empty host, spaces or control bytes, a port above 65535, and bracketed text that is not an IP.
  const Case cases[] = {
      {std::nullopt, true},
      {"LOCALHOST:4010", true},
      {"localhost", true},
      {"api.localhost", true},
      {"a.localhost:1", true},
      {".localhost", true},
      {"localhost.", false},
      {"[::1]:4010", true},
      {"[::1]", true},
      {"127.0.0.1", true},
      {"10.1.2.3:8080", true},
      {"8.8.8.8", true},
      {"user@localhost:4010", true},
      {"example.com", false},
      {"localhost.example.com", false},
      {"", false},
      {"local host", false},
      {"localhost:99999", false},
      {"localhost\x7f", false},
      {"[not-an-ip]", false},
      {"[127.0.0.1]", true},
  };
  for (const auto& c : cases) {
    // An unrelated header comes first, so host_allowed has to find host among others.
    HeaderPairs headers{{"accept", "*/*"}};
    if (c.host) headers.emplace_back("host", *c.host);
    EXPECT_EQ(host_allowed(headers), c.allowed) << c.host.value_or("(none)");
  }
}

TEST(MockResponse, InvalidRepliesBecomeTheFallback) {
  const std::string fallback = R"({"code":"mock_error","message":"cannot build response"})";
  Reply ok;
  ok.status = 200;
  ok.headers = {{"a", "1"}, {"a", "2"}, {"x", "tab\there \x80"}};
  ok.body = "b";
  // A valid reply passes through unchanged, duplicate header names and tab or non-ASCII bytes in
  // values included.
  EXPECT_EQ(build_response(ok).headers, ok.headers);
  struct Case { std::uint16_t status; HeaderPairs headers; bool valid; };
  // Status must lie in 100..999. An empty header name or one with a space, or a value with a line
  // break or DEL, makes the whole reply invalid. build_response then replaces it with a bare 500
  // carrying the fixed mock_error body and no headers.
  const Case cases[] = {
      {42, {}, false}, {100, {}, true}, {999, {}, true}, {1000, {}, false},
      {200, {{"bad name", "x"}}, false}, {200, {{"", "x"}}, false},
      {200, {{"x", "line\nbreak"}}, false}, {200, {{"x", "del\x7f"}}, false},
  };
  for (const auto& c : cases) {
    Reply r;
    r.status = c.status;
    r.headers = c.headers;
    r.body = "body";
    const auto wire = build_response(r);
    if (c.valid) {
      EXPECT_EQ(wire.status, c.status);
      EXPECT_EQ(wire.body, "body");
    } else {
      EXPECT_EQ(wire.status, 500);
      EXPECT_TRUE(wire.headers.empty());
      EXPECT_EQ(wire.body, fallback);
    }
  }
  // error_reply writes code before message in its JSON object.
  EXPECT_EQ(error_reply(403, "host_not_allowed", "m", Source::Error).body, R"({"code":"host_not_allowed","message":"m"})");
}

TEST(MockCapture, BodiesAndHeaders) {
  using capture::ExchangeBody;
  // A body of exactly kMaxCapturedBody bytes is kept as Text; one byte more makes it Truncated at
  // the limit.
  const std::string limit(capture::kMaxCapturedBody, 'a');
  EXPECT_EQ(capture::capture_body(limit).kind, ExchangeBody::Kind::Text);
  const auto over = capture::capture_body(limit + "b");
  EXPECT_EQ(over.kind, ExchangeBody::Kind::Truncated);
  EXPECT_EQ(over.text.size(), capture::kMaxCapturedBody);
  // When the cut would split a multi-byte UTF-8 sequence, it falls back to before that sequence,
  // keeping one byte less than the limit.
  const auto straddle = capture::capture_body(std::string(capture::kMaxCapturedBody - 1, 'a') + "\xE2\x82\xAC");
  EXPECT_EQ(straddle.kind, ExchangeBody::Kind::Truncated);
  EXPECT_EQ(straddle.text.size(), capture::kMaxCapturedBody - 1);
  // Bytes that are not valid UTF-8 make the body Binary, keeping only its length, which to_json
  // writes as the value.
  const auto binary = capture::capture_body("ab\xff\xfe" "c");
  EXPECT_EQ(binary.kind, ExchangeBody::Kind::Binary);
  EXPECT_EQ(binary.length, 5u);
  EXPECT_EQ(capture::to_json(binary).dump(), R"({"kind":"binary","value":5})");
  EXPECT_EQ(capture::to_json(capture::capture_body("")).dump(), R"({"kind":"text","value":""})");

  // header_map lowercases names and orders them, keeping repeats in arrival order and value bytes
  // as they are. header_pairs then replaces the invalid byte with the UTF-8 replacement character.
  const HeaderPairs map = capture::header_map({{"Accept", "a"}, {"Host", "h"}, {"accept", "b"}, {"X", "bad\xff"}});
  EXPECT_EQ(map, (HeaderPairs{{"accept", "a"}, {"accept", "b"}, {"host", "h"}, {"x", "bad\xff"}}));
  EXPECT_EQ(capture::header_pairs(map).back().second, "bad\xEF\xBF\xBD");

  capture::MockEvent e;
  e.session_id = 3;
  e.id = 9;
  e.method = "GET";
  e.path = "/x";
  e.status = 403;
  e.source = Source::Error;
  // Unset fields serialize as null or zero, and keys always come in this fixed order.
  EXPECT_EQ(capture::to_json(e).dump(),
            R"({"sessionId":3,"id":9,"method":"GET","path":"/x","route":null,"requestPath":null,"status":403,)"
            R"("source":"error","durationMs":0,"recorded":false,"recordError":null,"atUnixMs":0})");
  capture::Exchange x;
  x.event = e;
  x.query = "";
  // The offset skips the event's own JSON plus nine characters of prefix, so what is compared is
  // what the exchange adds after its event.
  EXPECT_EQ(capture::to_json(x).dump().substr(capture::to_json(e).dump().size() + 9),
            R"(,"query":"","request":{"headers":[],"body":{"kind":"text","value":""}},)"
            R"("response":{"headers":[],"body":{"kind":"text","value":""}},"upstreamUrl":null})");
}

TEST(MockProxy, TargetsAndStrippedHeaders) {
  struct Case { const char* upstream; const char* uri; std::optional<std::string> remainder; const char* want; };
  // target joins the upstream and the request URI, passing the query through unchanged. A leading
  // part equal to the upstream's own path is not added twice, but only at a segment boundary, so
  // /apiusers is appended whole. A given remainder replaces the path while the URI's query is
  // kept, and a bare query gets / in front.
  const Case cases[] = {
      {"http://up/api", "/users?x=1&y=2", std::nullopt, "http://up/api/users?x=1&y=2"},
      {"http://up/api", "/api/users", std::nullopt, "http://up/api/users"},
      {"http://up/api", "/api", std::nullopt, "http://up/api/"},
      {"http://up/api", "/apiusers", std::nullopt, "http://up/api/apiusers"},
      {"http://up", "/a/b", std::nullopt, "http://up/a/b"},
      {"http://up/api", "/v1/users?q", "/users", "http://up/api/users?q"},
      {"http://up", "/items?", std::nullopt, "http://up/items?"},
      {"http://up", "?a=%20+b", std::nullopt, "http://up/?a=%20+b"},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy::target(c.upstream, c.uri, c.remainder), c.want) << c.uri;

  HeaderPairs h{{"connection", "keep-alive, X-Secret, not a name"}, {"x-secret", "1"}, {"x-keep", "2"},
                {"keep-alive", "timeout=5"}, {"te", "trailers"}, {"content-length", "3"}, {"upgrade", "h2"},
                {"transfer-encoding", "chunked"}, {"proxy-authorization", "p"}, {"accept", "a"}};
  // Hop-by-hop headers are removed along with every header named in the Connection list,
  // content-length and proxy-authorization too. The remaining headers keep their order.
  proxy::strip_connection_headers(h);
  EXPECT_EQ(h, (HeaderPairs{{"x-keep", "2"}, {"accept", "a"}}));
}

}  // namespace
}  // namespace korvane::mock::server
