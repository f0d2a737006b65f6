/*
 * Drives HttpProtocol::send against local test servers and checks what reaches the wire and what
 * comes back. Most tests go through sent(), which starts a fresh echo server, turns the request's
 * path into that server's URL, sends it on a fresh engine and returns the one request the server
 * received. Results take two shapes: a failed exchange still yields a response with status 0 and a
 * fixed error text, while a body that cannot be encoded or read yields an AppError; the failure
 * tests pin both the shape and the exact text.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "http/engine.hpp"
#include "support/http_server.hpp"
#include "support/temp_tree.hpp"
#include "text/ascii.hpp"

namespace korvane::http {
namespace {

using model::BodyMode;
using model::FormDataKind;
using model::FormDataPart;
using model::ResolvedRequest;
using model::Value;
using testing::HttpServer;
using testing::ReceivedRequest;
using testing::Reply;
using testing::TestPki;

// Builds an engine from the given settings, recording a test failure if construction fails.
HttpProtocol engine(HttpConfig config = {}) {
  auto e = HttpProtocol::new_(config);
  EXPECT_TRUE(e) << e.error().debug();
  return *e;
}

// Only name, method and url are set; the name probe is what the body error messages quote.
ResolvedRequest request(std::string url, model::Method method = model::Method::GET) {
  ResolvedRequest r;
  r.name = "probe";
  r.method = method;
  r.url = std::move(url);
  return r;
}

// Entries keep the order given; the Auto JSON case shows that order surviving, while the GraphQL
// cases show keys sorted.
Value mapping(std::vector<std::pair<std::string, Value>> entries) {
  Value v = Value::map();
  for (auto& [k, val] : entries) v.add(k, std::move(val));
  return v;
}

Reply echo(const ReceivedRequest&) { return Reply{.status = 200, .body = "ok"}; }

// What reached the server for one send.
ReceivedRequest sent(const ResolvedRequest& r) {
  // A new server and engine per call, so no connection or cookie carries over between cases.
  HttpServer server(echo);
  ResolvedRequest copy = r;
  // The url passed in is a path such as /p?x=1, resolved against this server.
  copy.url = server.url(r.url);
  auto got = engine().send(copy);
  EXPECT_TRUE(got) << got.error().debug();
  EXPECT_FALSE(got->error) << *got->error;
  auto seen = server.requests();
  EXPECT_EQ(seen.size(), 1u);
  // Falls back to an empty record when nothing arrived, so the caller's checks fail instead of
  // reading an empty vector.
  return seen.empty() ? ReceivedRequest{} : seen.back();
}

TEST(Send, PutsTheDefaultsOnTheWire) {
  auto r = sent(request("/p?x=1"));
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/p?x=1");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.header("accept"), "*/*");
  EXPECT_FALSE(r.header("user-agent"));
  EXPECT_FALSE(r.header("accept-encoding"));
  EXPECT_FALSE(r.header("content-type"));
  EXPECT_FALSE(r.header("content-length"));
  EXPECT_FALSE(r.header("expect"));
  // Every header name goes out in lower case, host included.
  EXPECT_EQ(r.count("host"), 1u);
  for (const auto& [name, value] : r.headers) EXPECT_EQ(name, text::ascii_lowercase(name));
}

TEST(Send, AddsHeadersQueryAndAuth) {
  struct Case {
    const char* name;
    ResolvedRequest req;
    std::function<void(const ReceivedRequest&)> check;
  };
  // Copies the base request /p?x=1 and lets each case edit it.
  auto with = [](auto edit) {
    auto r = request("/p?x=1");
    edit(r);
    return r;
  };
  const Case cases[] = {
      {"headers in name order, lower case, both case variants kept",
       with([](ResolvedRequest& r) { r.headers = {{"X-B", "2"}, {"Accept", "text/plain"}, {"x-b", "3"}, {"X-Empty", ""}}; }),
       [](const ReceivedRequest& s) {
         EXPECT_EQ(s.header("accept"), "text/plain");
         EXPECT_EQ(s.count("accept"), 1u);
         EXPECT_EQ(s.count("x-b"), 2u);
         EXPECT_EQ(s.header("x-empty"), "");
         // Headers are sorted by their names as written, byte by byte, so X-B comes before X-Empty
         // and both before x-b; lowered, that puts x-b: 2, x-empty: and x-b: 3 on the wire, an
         // empty value with nothing after the colon.
         EXPECT_NE(s.head.find("x-b: 2\r\nx-empty:\r\nx-b: 3\r\n"), std::string::npos) << s.head;
       }},
      {"params appended form-encoded",
       with([](ResolvedRequest& r) { r.params = {{"q", "a b"}, {"a", "&="}}; }),
       [](const ReceivedRequest& s) { EXPECT_EQ(s.target, "/p?x=1&a=%26%3D&q=a+b"); }},
      {"api key in the query after the params",
       with([](ResolvedRequest& r) {
         // The existing x=1 stays first, params follow sorted by name (the case above turns q, a
         // into a then q), form-encoded with spaces as plus, and the query api key comes last:
         // x=1&z=1&key=s+e.
         r.params = {{"z", "1"}};
         r.auth = model::Auth{model::Auth::ApiKey{"key", "s e", model::ApiKeyLocation::Query}};
       }),
       [](const ReceivedRequest& s) { EXPECT_EQ(s.target, "/p?x=1&z=1&key=s+e"); }},
      {"api key header",
       with([](ResolvedRequest& r) { r.auth = model::Auth{model::Auth::ApiKey{"X-Api-Key", "v", model::ApiKeyLocation::Header}}; }),
       [](const ReceivedRequest& s) { EXPECT_EQ(s.header("x-api-key"), "v"); }},
      {"basic with empty password keeps the colon",
       with([](ResolvedRequest& r) { r.auth = model::Auth{model::Auth::Basic{"u", ""}}; }),
       [](const ReceivedRequest& s) { EXPECT_EQ(s.header("authorization"), "Basic dTo="); }},
      {"bearer beside an own authorization header",
       with([](ResolvedRequest& r) {
         // An own Authorization header is not replaced by the bearer token: two authorization
         // headers go out.
         r.headers = {{"Authorization", "Custom x"}};
         r.auth = model::Auth{model::Auth::Bearer{"tok"}};
       }),
       [](const ReceivedRequest& s) {
         EXPECT_EQ(s.count("authorization"), 2u);
         EXPECT_NE(s.head.find("authorization: Bearer tok\r\n"), std::string::npos);
       }},
      {"a bare question mark is dropped",
       [] { return request("/p?"); }(),
       [](const ReceivedRequest& s) { EXPECT_EQ(s.target, "/p"); }},
  };
  // Each case is sent on its own server and engine through sent().
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(sent(c.req));
  }
}

// Each body mode is sent as a POST; the cases pin the body bytes, content type and length.
TEST(Send, EncodesEachBodyMode) {
  testing::TempTree tree;
  tree.write("up/report.json", "{\"a\":1}");
  tree.write("up/blob", "xyz");
  struct Case {
    const char* name;
    BodyMode mode;
    std::optional<Value> body;
    std::vector<FormDataPart> parts;
    model::TextMap headers;
    std::function<void(const ReceivedRequest&)> check;
  };
  const Case cases[] = {
      {"raw text goes as written, without a content type", BodyMode::Raw, Value::of_string("{\"a\": 1}"), {}, {},
       [](const ReceivedRequest& s) {
         // Raw text with no own Content-Type gets none; the length, 8, counts the bytes as
         // written.
         EXPECT_EQ(s.body, "{\"a\": 1}");
         EXPECT_FALSE(s.header("content-type"));
         EXPECT_EQ(s.header("content-length"), "8");
       }},
      {"a mapping becomes compact JSON", BodyMode::Auto,
       mapping({{"b", Value::of_int(1)}, {"a", Value::seq({Value::of_bool(true), Value::null()})}}), {}, {},
       [](const ReceivedRequest& s) {
         // Keys keep insertion order, b before a, and the JSON has no spaces.
         EXPECT_EQ(s.body, "{\"b\":1,\"a\":[true,null]}");
         EXPECT_EQ(s.header("content-type"), "application/json");
       }},
      {"an own content type in any case wins", BodyMode::Raw, mapping({{"a", Value::of_int(1)}}), {},
       {{"CONTENT-type", "application/vnd.x+json"}},
       [](const ReceivedRequest& s) {
         // The own header, whatever its case, is the only content type sent.
         EXPECT_EQ(s.count("content-type"), 1u);
         EXPECT_EQ(s.header("content-type"), "application/vnd.x+json");
       }},
      {"urlencoded parts", BodyMode::Urlencoded, std::nullopt,
       {{"a b", "1+1", FormDataKind::Text, std::nullopt}, {"f", "/etc/x", FormDataKind::File, std::nullopt}}, {},
       [](const ReceivedRequest& s) {
         // Names and values are encoded alike, space as plus and + and / percent-encoded; a File
         // part gives its path as text, not the file's contents.
         EXPECT_EQ(s.body, "a+b=1%2B1&f=%2Fetc%2Fx");
         EXPECT_EQ(s.header("content-type"), "application/x-www-form-urlencoded");
       }},
      {"urlencoded without parts is an empty body", BodyMode::Urlencoded, std::nullopt, {}, {},
       [](const ReceivedRequest& s) {
         // No parts still sends an explicit content-length of 0.
         EXPECT_EQ(s.body, "");
         EXPECT_EQ(s.header("content-length"), "0");
       }},
      {"graphql sorts keys and parses text variables", BodyMode::Graphql,
       mapping({{"query", Value::of_string(" { me } ")}, {"variables", Value::of_string("{\"b\":1,\"a\":{\"d\":2,\"c\":3}}")}}),
       {}, {},
       [](const ReceivedRequest& s) {
         // Text variables are parsed and re-serialized with keys sorted at every depth, so b, a{d,
         // c} becomes a{c, d}, b; the query keeps its spaces.
         EXPECT_EQ(s.body, "{\"query\":\" { me } \",\"variables\":{\"a\":{\"c\":3,\"d\":2},\"b\":1}}");
         EXPECT_EQ(s.header("content-type"), "application/json");
       }},
      {"graphql blank variables are left out", BodyMode::Graphql,
       Value::tagged("!gql", mapping({{"query", Value::of_string("q")}, {"variables", Value::of_string("  ")}})), {}, {},
       [](const ReceivedRequest& s) { EXPECT_EQ(s.body, "{\"query\":\"q\"}"); }},
      {"graphql structured variables", BodyMode::Graphql,
       mapping({{"query", Value::of_string("q")}, {"variables", mapping({{"z", Value::of_int(1)}, {"y", Value::of_float(1.5)}})}}),
       {}, {},
       [](const ReceivedRequest& s) { EXPECT_EQ(s.body, "{\"query\":\"q\",\"variables\":{\"y\":1.5,\"z\":1}}"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh POST to /b with only the case's mode, body, parts and headers set.
    auto r = request("/b", model::Method::POST);
    r.body_mode = c.mode;
    r.body = c.body;
    r.form_data = c.parts;
    r.headers = c.headers;
    c.check(sent(r));
  }
}

// Text and file parts in one multipart body, one file large at 300000 bytes, compared byte for
// byte.
TEST(Send, StreamsMultipartFilesFromDisk) {
  testing::TempTree tree;
  tree.write("report.json", "{\"a\":1}");
  tree.write("blob", std::string(300000, 'z'));
  auto r = request("/m", model::Method::POST);
  r.body_mode = BodyMode::Formdata;
  // This own Content-Type gives way: the check below finds exactly one, the multipart one with its
  // boundary.
  r.headers = {{"Content-Type", "text/plain"}};
  r.form_data = {
      {"note", "hello", FormDataKind::Text, std::nullopt},
      {"typed", "<b/>", FormDataKind::Text, "text/html; charset=utf-8"},
      {"doc", (tree / "report.json").string(), FormDataKind::File, std::nullopt},
      {"bin", (tree / "blob").string(), FormDataKind::File, "application/x-custom"},
  };
  auto s = sent(r);
  auto type = s.header("content-type").value_or("");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  EXPECT_EQ(s.count("content-type"), 1u);
  // The boundary is whatever follows the first '='; each delimiter is two dashes plus it.
  const std::string b = "--" + type.substr(type.find('=') + 1);
  // Text parts carry only a disposition unless given a type; file parts add their file name and a
  // content type, report.json getting application/json from its name and blob the one given; each
  // part ends in CRLF and the body closes with the delimiter plus two dashes.
  const std::string want = b + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n" + b +
                           "\r\nContent-Disposition: form-data; name=\"typed\"\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<b/>\r\n" +
                           b + "\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"report.json\"\r\nContent-Type: application/json\r\n\r\n{\"a\":1}\r\n" +
                           b + "\r\nContent-Disposition: form-data; name=\"bin\"; filename=\"blob\"\r\nContent-Type: application/x-custom\r\n\r\n" +
                           std::string(300000, 'z') + "\r\n" + b + "--\r\n";
  EXPECT_EQ(s.body, want);
  // The length is the full encoded size, set on the request rather than left to chunking.
  EXPECT_EQ(s.header("content-length"), std::to_string(want.size()));
}

// Encoding failures are AppErrors with code http_error, raised even though the URL could not be
// sent either.
TEST(Send, RefusesBodiesItCannotEncode) {
  struct Case {
    const char* name;
    BodyMode mode;
    std::optional<Value> body;
    std::vector<FormDataPart> parts;
    const char* message;
    bool has_detail;
  };
  // A mapping whose key is itself a mapping, which a JSON object cannot hold; pushed straight into
  // entries rather than through add.
  Value bad_key = Value::map();
  bad_key.entries.push_back({mapping({{"k", Value::of_int(1)}}), Value::of_int(2)});
  const Case cases[] = {
      {"mapping as key", BodyMode::Raw, bad_key, {}, "cannot serialize body of 'probe' to JSON", true},
      {"graphql without query", BodyMode::Graphql, mapping({{"variables", Value::of_string("{}")}}), {},
       "GraphQL body of 'probe' needs a query", false},
      {"graphql blank query", BodyMode::Graphql, mapping({{"query", Value::of_string(" \n\t\xE3\x80\x80")}}), {},
       "GraphQL body of 'probe' needs a query", false},
      {"graphql body not a mapping", BodyMode::Graphql, Value::of_string("query { x }"), {},
       "GraphQL body of 'probe' needs a query", false},
      {"graphql bad variables text", BodyMode::Graphql,
       mapping({{"query", Value::of_string("q")}, {"variables", Value::of_string("{nope")}}), {},
       "GraphQL variables of 'probe' are not valid JSON", true},
      {"graphql variables that JSON cannot hold", BodyMode::Graphql,
       mapping({{"query", Value::of_string("q")}, {"variables", bad_key}}), {},
       "cannot serialize GraphQL variables of 'probe'", true},
      {"missing file part", BodyMode::Formdata, std::nullopt,
       {{"upload", "/nonexistent/korvane/file.bin", FormDataKind::File, std::nullopt}},
       "cannot read multipart file for 'upload'", true},
      {"bad part content type", BodyMode::Formdata, std::nullopt,
       {{"p", "v", FormDataKind::Text, "not a type"}}, "invalid multipart content type for 'p'", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The URL is unusable too: a body error still wins over a failed exchange.
    auto r = request("ftp://127.0.0.1/x", model::Method::POST);
    r.body_mode = c.mode;
    r.body = c.body;
    r.form_data = c.parts;
    // A fresh engine per case; the call must return an error, not a response.
    auto got = engine().send(r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "http_error");
    EXPECT_EQ(got.error().message, c.message);
    // A detail comes only with cases caused by another failure: serializing or parsing JSON,
    // reading the file or parsing the content type.
    EXPECT_EQ(got.error().detail.has_value(), c.has_detail);
  }
}

// Requests that cannot go out as HTTP: an ftp URL, a header name with a space, a header value
// holding CR LF, text that is no URL and a bearer token with a newline.
TEST(Send, FailsTheExchangeForRequestsHttpCannotCarry) {
  const std::string kInvalid = "request: The request URL or headers are invalid. Check the request configuration.";
  auto r1 = request("ftp://127.0.0.1/x");
  auto r2 = request("http://127.0.0.1:1/x");
  r2.headers = {{"Bad Name", "v"}};
  auto r3 = request("http://127.0.0.1:1/x");
  r3.headers = {{"X", "a\r\nInjected: 1"}};
  auto r4 = request("not a url");
  auto r5 = request("http://127.0.0.1:1/x");
  r5.auth = model::Auth{model::Auth::Bearer{"t\n"}};
  for (const auto& r : {r1, r2, r3, r4, r5}) {
    SCOPED_TRACE(r.url);
    auto got = engine().send(r);
    // Each is a failed exchange, not an AppError: status 0, empty headers and body, and the shared
    // invalid-request text.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 0);
    EXPECT_TRUE(got->headers.empty());
    EXPECT_TRUE(got->body.empty());
    EXPECT_EQ(got->error, kInvalid);
  }
}

// The /bytes reply mixes repeated names, a value with bytes outside ASCII and a gzip label on a
// body that is not gzip.
TEST(Send, BuildsTheResponseRecord) {
  HttpServer server([](const ReceivedRequest& r) {
    if (r.target == "/nocontent") return Reply{.status = 204};
    if (r.target == "/bytes")
      return Reply{.status = 418, .reason = "Odd Phrase",
                   .headers = {{"X-One", "1"}, {"Set-Cookie", "a=1"}, {"x-one", "2"}, {"X-Bin", "caf\xC3\xA9"},
                               {"Content-Encoding", "gzip"}},
                   .body = std::string("\x1f\x8b\x00\xff", 4)};
    return Reply{};
  });
  auto e = engine();
  auto got = e.send(request(server.url("/bytes")));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 418);
  EXPECT_FALSE(got->error);
  // The body is returned as received; Content-Encoding: gzip does not set off decompression.
  EXPECT_EQ(got->body, std::string("\x1f\x8b\x00\xff", 4));
  // Names are lowered and same-named headers gathered where the first appears: x-one 1 and 2 come
  // before set-cookie although sent apart, and the x-bin value comes back empty.
  const std::vector<std::pair<std::string, std::string>> want_first = {
      {"x-one", "1"}, {"x-one", "2"}, {"set-cookie", "a=1"}, {"x-bin", ""}, {"content-encoding", "gzip"}};
  ASSERT_GE(got->headers.size(), want_first.size());
  // Only the first five are compared; the server's own headers may follow.
  EXPECT_EQ(std::vector(got->headers.begin(), got->headers.begin() + 5), want_first);
  // Duration is measured and above zero even for a local exchange.
  EXPECT_GT(got->duration.count(), 0);

  auto empty = e.send(request(server.url("/nocontent")));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204);
  // A 204 gives an empty body and no error.
  EXPECT_TRUE(empty->body.empty());
  EXPECT_FALSE(empty->error);

  auto head = e.send(request(server.url("/"), model::Method::HEAD));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // HEAD reaches the server as HEAD.
  EXPECT_EQ(server.requests().back().method, "HEAD");
}

// Twenty sends on one engine to the same server must share a single connection.
TEST(Send, ReusesOneConnection) {
  HttpServer server(echo);
  auto e = engine();
  for (int i = 0; i < 20; ++i) {
    auto got = e.send(request(server.url("/n")));
    ASSERT_TRUE(got);
    ASSERT_EQ(got->status, 200);
  }
  EXPECT_EQ(server.connections(), 1);
}

// 301, 302 and 303 turn any method into a GET without body, 307 and 308 keep method and body; the
// final handler answers with the method and body it saw.
TEST(Send, FollowsRedirectsByTheMethodRules) {
  HttpServer server([](const ReceivedRequest& r) {
    // The three digits after the prefix are the status to answer with, so /r/307 gets a 307.
    auto code = [&](std::string_view prefix) { return std::stoi(r.target.substr(prefix.size(), 3)); };
    if (r.target.starts_with("/r/")) return Reply{.status = code("/r/"), .headers = {{"Location", "/done?from=" + r.target.substr(3, 3)}}};
    if (r.target.starts_with("/loop")) return Reply{.status = 302, .headers = {{"Location", "/loop"}}};
    if (r.target.starts_with("/chain/")) {
      int n = std::stoi(r.target.substr(7));
      // Each /chain/n points at n-1 and /chain/0 at /done: /chain/9 takes ten redirects and
      // succeeds, /chain/10 takes eleven and fails, so ten is the most followed.
      return Reply{.status = 301, .headers = {{"Location", n == 0 ? "/done" : "/chain/" + std::to_string(n - 1)}}};
    }
    if (r.target == "/nolocation") return Reply{.status = 302, .body = "here"};
    // A Location that does not parse as a URL.
    if (r.target == "/badlocation") return Reply{.status = 302, .headers = {{"Location", "http://[::1/"}}};
    return Reply{.status = 200, .body = r.method + " " + r.body};
  });
  auto e = engine();
  struct Case {
    const char* path;
    model::Method method;
    const char* body;  // what the final hop saw: method and body
  };
  const Case cases[] = {
      {"/r/301", model::Method::POST, "GET "},    {"/r/302", model::Method::PUT, "GET "},
      {"/r/303", model::Method::DELETE, "GET "},  {"/r/303", model::Method::GET, "GET "},
      {"/r/307", model::Method::POST, "POST payload"}, {"/r/308", model::Method::PATCH, "PATCH payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::string(model::request::method_name(c.method)));
    auto r = request(server.url(c.path), c.method);
    r.body = Value::of_string("payload");
    r.headers = {{"Content-Type", "text/plain"}};
    auto got = e.send(r);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, c.body);
    auto last = server.requests().back();
    // Content-Type travels with the body: the last hop has it only when the payload reached it.
    EXPECT_EQ(last.header("content-type").has_value(), std::string(c.body).find("payload") != std::string::npos);
  }

  auto ten = e.send(request(server.url("/chain/9")));
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->status, 200);

  // Too many redirects, an endless loop and an unparsable Location all end as status 0 with the
  // generic incomplete-request text.
  for (auto path : {"/chain/10", "/loop", "/badlocation"}) {
    SCOPED_TRACE(path);
    auto got = e.send(request(server.url(path)));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 0);
    EXPECT_EQ(got->error, "request: The request could not be completed. Check the server, network and TLS/mTLS settings.");
  }

  // A 302 without Location is not followed; it comes back with its own body.
  auto kept = e.send(request(server.url("/nolocation")));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->body, "here");
}

// Redirected within the origin, Authorization and Cookie are kept; sent to another origin they are
// dropped, while other headers survive.
TEST(Send, DropsCredentialsWhenTheOriginChanges) {
  HttpServer server([](const ReceivedRequest& r) {
    if (r.target == "/same") return Reply{.status = 302, .headers = {{"Location", "/end"}}};
    if (r.target == "/cross")
      return Reply{.status = 302, .headers = {{"Location", "http://localhost:" + r.header("host")->substr(10) + "/end"}}};
    return Reply{};
  });
  auto e = engine();
  for (auto [path, kept] : {std::pair{"/same", true}, std::pair{"/cross", false}}) {
    SCOPED_TRACE(path);
    auto r = request(server.url(path));
    r.headers = {{"Cookie", "c=1"}, {"X-Other", "o"}};
    r.auth = model::Auth{model::Auth::Basic{"u", "p"}};
    auto got = e.send(r);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->status, 200);
    auto last = server.requests().back();
    EXPECT_EQ(last.target, "/end");
    EXPECT_EQ(last.header("authorization").has_value(), kept);
    EXPECT_EQ(last.header("cookie").has_value(), kept);
    EXPECT_EQ(last.header("x-other"), "o");
  }
}

// Cookies set on any hop are stored, here on a 302: the hop from /login to /home already carries
// sid=1.
TEST(Send, GivesEveryHopToTheCookieJar) {
  HttpServer server([](const ReceivedRequest& r) {
    if (r.target == "/login") return Reply{.status = 302, .headers = {{"Set-Cookie", "sid=1; Path=/"}, {"Location", "/home"}}};
    return Reply{.body = r.header("cookie").value_or("none")};
  });
  auto e = engine();
  // A second engine sharing e's cookie jar, so it sends sid=1 too.
  auto shared = HttpProtocol::with_shared_cookies({}, e);
  ASSERT_TRUE(shared);
  auto first = e.send(request(server.url("/login")));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "sid=1");
  auto other = shared->send(request(server.url("/again")));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->body, "sid=1");
  auto own = request(server.url("/again"));
  own.headers = {{"Cookie", "mine=2"}};
  // An own Cookie header replaces the jar's cookies instead of joining them.
  EXPECT_EQ(e.send(own)->body, "mine=2");
  // A fresh engine starts with an empty jar.
  EXPECT_EQ(engine().send(request(server.url("/again")))->body, "none");
}

// Each failure ends as status 0 with no headers and the text of its own category.
TEST(Send, ClassifiesFailedExchanges) {
  HttpServer server([](const ReceivedRequest& r) {
    if (r.target == "/slow") return Reply{.delay = std::chrono::milliseconds(3000)};
    if (r.target == "/nothing") return Reply{.raw = ""};
    if (r.target == "/halfhead") return Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Le"};
    return Reply{};
  });
  struct Case {
    std::string url;
    const char* error;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/",
       "connect: The connection was refused. Check the API address, port and whether the server is running."},
      {server.url("/slow"), "timeout: The server did not respond in time. Check its availability and your network."},
      {server.url("/nothing"),
       "request: The server closed the connection before the response was complete. Check the server, network and TLS/mTLS settings."},
      {server.url("/halfhead"),
       "request: The server closed the connection before the response was complete. Check the server, network and TLS/mTLS settings."},
  };
  // A 300 ms timeout against the 3000 ms delay of /slow makes that case time out.
  auto e = engine(HttpConfig{.timeout = std::chrono::milliseconds(300)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = e.send(request(c.url));
    ASSERT_TRUE(got) << got.error().debug();
    EXPECT_EQ(got->status, 0);
    EXPECT_EQ(got->error, c.error);
    EXPECT_TRUE(got->headers.empty());
  }
}

// What a send tells the user: the exchange's error text, or the error record of a failed body.
std::string told(const std::expected<protocol::HttpResponse, AppError>& got) {
  // An AppError reads as code / message / detail, a response as its error text, or as a note of
  // its status when it has none.
  if (!got) return got.error().code + " / " + got.error().message + " / " + got.error().detail.value_or("");
  return got->error.value_or("no error, status " + std::to_string(got->status));
}

// Every case runs twice, on a fresh engine and on a shared one right after a refused connection,
// and must read the same both times, so no earlier failure changes the next one's text.
TEST(Send, ExplainsEachFailureFromItsOwnExchangeAlone) {
  const std::string kRefused =
      "connect: The connection was refused. Check the API address, port and whether the server is running.";
  const std::string kNoConnect =
      "connect: Could not connect to the server. Check the API address, network, proxy and TLS/mTLS settings.";
  const std::string kClosed =
      "The server closed the connection before the response was complete. Check the server, network and TLS/mTLS settings.";
  const std::string kIncomplete =
      "request: The request could not be completed. Check the server, network and TLS/mTLS settings.";
  testing::TempTree tree;
  TestPki pki(tree.root());
  HttpServer tls_server(echo, pki.server());
  HttpServer server([](const ReceivedRequest& r) {
    if (r.target == "/slow") return Reply{.delay = std::chrono::milliseconds(5000)};
    if (r.target == "/nothing") return Reply{.raw = ""};
    if (r.target == "/halfhead") return Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Le"};
    if (r.target == "/cut") return Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part"};
    // Bytes that are not HTTP, and the connection closed after them.
    if (r.target == "/not-http") return Reply{.raw = "SSH-2.0-OpenSSH_9.2\r\n", .close = true};
    if (r.target == "/loop") return Reply{.status = 302, .headers = {{"Location", "/loop"}}};
    return Reply{};
  });
  // Nothing listens on this port, so each send here is refused.
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/";
  // A label longer than 63 bytes cannot be put in a DNS query, so the lookup fails on this
  // machine without asking any name server.
  const std::string unknown_host = "http://" + std::string(64, 'a') + ".invalid/";
  // A header name with a space is rejected before anything is sent.
  auto bad_header = request(server.url("/"));
  bad_header.headers = {{"Bad Name", "v"}};
  struct Case {
    const char* name;
    ResolvedRequest request;
    std::string want;
  };
  // Body cut off is the only case ending as an AppError, its detail holding the closed-connection
  // text; unknown issuer fails because this engine is not given the test CA.
  const Case cases[] = {
      {"unknown host", request(unknown_host), kNoConnect},
      {"refused again", request(refused), kRefused},
      {"non-HTTP bytes", request(server.url("/not-http")), kIncomplete},
      {"time-out", request(server.url("/slow")),
       "timeout: The server did not respond in time. Check its availability and your network."},
      {"empty reply", request(server.url("/nothing")), "request: " + kClosed},
      {"head cut off", request(server.url("/halfhead")), "request: " + kClosed},
      {"body cut off", request(server.url("/cut")),
       "http_error / cannot read response body of 'probe' / request: " + kClosed},
      {"too many redirects", request(server.url("/loop")), kIncomplete},
      {"invalid header", bad_header,
       "request: The request URL or headers are invalid. Check the request configuration."},
      {"unknown issuer", request(tls_server.url("/")),
       "connect: The TLS certificate could not be verified. Check the server certificate, trusted CA and mTLS profile."},
  };
  // A 2000 ms timeout against the 5000 ms delay of /slow.
  const HttpConfig config{.timeout = std::chrono::milliseconds(2000)};
  auto shared = engine(config);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(told(engine(config).send(c.request)), c.want) << "on a fresh engine";
    // The refused send before each case must itself read as refused.
    ASSERT_EQ(told(shared.send(request(refused))), kRefused);
    EXPECT_EQ(told(shared.send(c.request)), c.want) << "right after a refused connection";
  }
}

// A reply promising 100 body bytes and sending fewer is an AppError, not a status 0 response, with
// the closed-connection text as detail.
TEST(Send, ReportsABodyCutOffAsAnError) {
  HttpServer server([](const ReceivedRequest&) {
    return Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part"};
  });
  auto got = engine().send(request(server.url("/")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "http_error");
  EXPECT_EQ(got.error().message, "cannot read response body of 'probe'");
  EXPECT_EQ(got.error().detail,
            "request: The server closed the connection before the response was complete. Check the server, network and TLS/mTLS settings.");
}

// The server holds its reply 5 s; cancelling once the request has arrived must end the send within
// 2 s with the cancelled error.
TEST(Send, CancelsAtOnce) {
  HttpServer server([](const ReceivedRequest&) { return Reply{.delay = std::chrono::milliseconds(5000)}; });
  auto e = engine();
  protocol::CancelToken token;
  auto started = std::chrono::steady_clock::now();
  // send runs on another thread while this one waits for the request to arrive and then cancels.
  auto pending = std::async(std::launch::async, [&] { return e.send(request(server.url("/")), token); });
  while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  token.cancel();
  auto got = pending.get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), protocol::cancelled_error());

  // A token cancelled before the send starts ends it without a request.
  protocol::CancelToken early;
  early.cancel();
  EXPECT_EQ(e.send(request(server.url("/")), early).error().code, "cancelled");
  // Still one request: the send cancelled in advance never reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace korvane::http
