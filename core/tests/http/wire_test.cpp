// What goes over the wire, byte for byte, whatever the request holds; and which credentials
// follow a redirect.
#include <gtest/gtest.h>

#include <atomic>

#include "http/engine.hpp"
#include "support/http_server.hpp"
#include "text/ascii.hpp"

namespace korvane::http {
namespace {

using model::BodyMode;
using model::FormDataKind;
using model::FormDataPart;
using model::ResolvedRequest;
using model::Value;
using testing::HttpServer;
using testing::RawServer;
using testing::ReceivedRequest;
using testing::Reply;

// Every wire test gets a fresh engine from the empty config; a construction failure is reported
// with its debug text.
HttpProtocol engine() {
  auto e = HttpProtocol::new_({});
  EXPECT_TRUE(e) << e.error().debug();
  return *e;
}

// The URL is normally left empty here, because on_the_wire replaces it with the raw server's
// address.
ResolvedRequest request(std::string url, model::Method method = model::Method::GET) {
  ResolvedRequest r;
  r.name = "probe";
  r.method = method;
  r.url = std::move(url);
  return r;
}

using text::ascii_lowercase;

// One request as the raw bytes show it: its header lines and everything after the blank line.
struct Seen {
  // The first line of the head, for example "POST /p HTTP/1.1".
  std::string request_line;
  std::vector<std::string> lines;  // header lines as sent
  std::string rest;                // every byte after the head

  // Only the line side is lowercased, so the name argument must already be in lower case. A line
  // without a colon is compared whole, because find returns npos and substr then takes the entire
  // line.
  std::vector<std::string> named(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (ascii_lowercase(l.substr(0, l.find(':'))) == name) out.push_back(l);
    return out;
  }
};

// The head keeps the CRLF of its last header line (end + 2), so the loop finds every line by its
// ending. The rest starts after the blank line (end + 4). For "GET / HTTP/1.1\r\nhost:
// x\r\n\r\nbody", end is 23, the head holds both lines and the rest is "body".
Seen split(const std::string& bytes) {
  Seen s;
  auto end = bytes.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos) << bytes;
  // Without a blank line, the failure is recorded and an empty Seen is returned, so the callers'
  // checks fail rather than read past the end.
  if (end == std::string::npos) return s;
  std::string head = bytes.substr(0, end + 2);
  s.rest = bytes.substr(end + 4);
  // The line at offset 0 is the request line; every later line up to the head's end is a header.
  for (std::size_t at = 0, next; (next = head.find("\r\n", at)) != std::string::npos; at = next + 2) {
    std::string line = head.substr(at, next - at);
    if (at == 0) s.request_line = line;
    else s.lines.push_back(line);
  }
  return s;
}

// Sends to a raw server and returns the bytes of the one connection.
Seen on_the_wire(ResolvedRequest r, const std::string& path = "/p") {
  // The raw server records the bytes of each connection, and the request's URL is pointed at it
  // here.
  RawServer server;
  r.url = server.url(path);
  auto got = engine().send(r);
  EXPECT_TRUE(got) << got.error().debug();
  if (got) {
    // On a status other than 200, the engine's error text is printed with the failure.
    EXPECT_EQ(got->status, 200) << got->error.value_or("");
  }
  auto received = server.received();
  // Exactly one connection is expected; a retry or a second request would show up as a larger
  // count.
  EXPECT_EQ(received.size(), 1u);
  return received.empty() ? Seen{} : split(received.front());
}

// Framing headers set by the user never reach the wire. The engine sends no Transfer-Encoding and
// writes a single Content-Length taken from the actual body, and only when there is a body.
TEST(Wire, TheEngineAloneFramesTheBody) {
  struct Case {
    const char* name;
    model::Method method;
    std::map<std::string, std::string> headers;
    std::optional<std::string> body;
    std::optional<std::string> length;  // the one content-length the wire carries, if any
  };
  // For example, the first row declares Content-Length 2 for "hello", yet the wire must carry
  // "content-length: 5" followed by exactly "hello". Rows without a body must carry no
  // Content-Length at all, not even the user's 10.
  const Case cases[] = {
      {"own shorter Content-Length", model::Method::POST, {{"Content-Length", "2"}}, "hello", "5"},
      {"own longer Content-Length", model::Method::PUT, {{"content-length", "50"}}, "hello", "5"},
      {"own chunked Transfer-Encoding", model::Method::POST, {{"Transfer-Encoding", "chunked"}}, "hello", "5"},
      {"both framing headers in upper case", model::Method::PATCH,
       {{"CONTENT-LENGTH", "1"}, {"TRANSFER-ENCODING", "gzip, chunked"}}, "hello", "5"},
      {"own Content-Length on a GET without body", model::Method::GET, {{"Content-Length", "10"}}, std::nullopt,
       std::nullopt},
      {"own Transfer-Encoding on a DELETE without body", model::Method::DELETE, {{"Transfer-Encoding", "chunked"}},
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request("", c.method);
    r.headers = c.headers;
    if (c.body) r.body = Value::of_string(*c.body);
    auto seen = on_the_wire(r);
    EXPECT_TRUE(seen.named("transfer-encoding").empty());
    auto lengths = seen.named("content-length");
    if (c.length) {
      ASSERT_EQ(lengths.size(), 1u);
      EXPECT_EQ(lengths[0], "content-length: " + *c.length);
    } else {
      EXPECT_TRUE(lengths.empty());
    }
    // Exactly the body follows the head, and nothing that could read as a second request.
    EXPECT_EQ(seen.rest, c.body.value_or(""));
  }
}

// Lower case applies to every header line: user headers, the API-key header added by auth, and the
// engine's own headers.
TEST(Wire, EveryHeaderNameGoesOutInLowerCase) {
  auto r = request("", model::Method::POST);
  r.headers = {{"X-Mixed-Case", "1"}, {"Content-Type", "text/plain"}};
  r.auth = model::Auth{model::Auth::ApiKey{"X-Api-Key", "k", model::ApiKeyLocation::Header}};
  r.body = Value::of_string("b");
  auto seen = on_the_wire(r);
  EXPECT_EQ(seen.request_line, "POST /p HTTP/1.1");
  // The engine's Host line names the server address together with its port.
  ASSERT_EQ(seen.named("host").size(), 1u);
  EXPECT_TRUE(seen.named("host")[0].starts_with("host: 127.0.0.1:")) << seen.named("host")[0];
  for (const auto& line : seen.lines) {
    std::string name = line.substr(0, line.find(':'));
    EXPECT_EQ(name, ascii_lowercase(name)) << line;
  }
  // Each name must appear exactly once, so user, auth and engine headers are not duplicated.
  for (const char* name : {"x-mixed-case", "content-type", "x-api-key", "accept", "content-length"})
    EXPECT_EQ(seen.named(name).size(), 1u) << name;

  // A Host header of the request's own replaces the engine's, in lower case too.
  auto own = request("");
  // The user's Host header goes out with its name lowercased and its value unchanged.
  own.headers = {{"HOST", "api.example"}};
  auto with_host = on_the_wire(own);
  ASSERT_EQ(with_host.named("host").size(), 1u);
  EXPECT_EQ(with_host.named("host")[0], "host: api.example");
}

// A part content type that could break a header line is rejected before any connection is made.
TEST(Wire, MultipartContentTypesCannotAddHeaderLines) {
  auto multipart = [](std::optional<std::string> type) {
    auto r = request("", model::Method::POST);
    r.body_mode = BodyMode::Formdata;
    FormDataPart part;
    part.name = "note";
    part.value = "text";
    part.kind = FormDataKind::Text;
    part.content_type = std::move(type);
    r.form_data = {part};
    return r;
  };
  // The six cases: CRLF, a lone LF and a lone CR inside a quoted parameter, a backslash before
  // CRLF, control byte 0x01, and a CRLF outside any quotes.
  for (const char* type : {"text/plain; a=\"x\r\nX-Injected: 1\"", "text/plain; a=\"x\nX-Injected: 1\"",
                           "text/plain; a=\"x\rX-Injected: 1\"", "text/plain; a=\"x\\\r\nX-Injected: 1\"",
                           "text/plain; a=\"x\x01\"", "text/plain\r\nX-Injected: 1"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(type)));
    RawServer server;
    auto r = multipart(type);
    r.url = server.url("/p");
    auto got = engine().send(r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "http_error");
    EXPECT_EQ(got.error().message, "invalid multipart content type for 'note'");
    EXPECT_TRUE(got.error().detail.has_value());
    // The raw server saw no bytes, so the check runs before connecting.
    EXPECT_TRUE(server.received().empty());
  }

  // A quoted parameter with a tab, blanks and an escaped quote is a valid media type and goes out
  // as written, on its one line.
  const std::string fine = "text/plain; a=\"x \t\\\"y\\\"\"";
  // The part's headers sit inside the body that follows the request head, with Content-Type in its
  // original case and followed by the blank line and the value "text".
  auto seen = on_the_wire(multipart(fine));
  EXPECT_NE(seen.rest.find("\r\nContent-Type: " + fine + "\r\n\r\ntext\r\n"), std::string::npos) << seen.rest;
  EXPECT_EQ(seen.rest.find("X-Injected"), std::string::npos);
}

// A redirect table: each kind of credential, across and within origins.
TEST(Wire, CredentialsFollowARedirectOnlyWithinTheOrigin) {
  // Atomics hold the ports because the route is read from the server handlers, and the ports exist
  // only once both servers are constructed.
  std::atomic<std::uint16_t> home_port{0}, other_port{0};
  auto route = [&](const ReceivedRequest& r) {
    // The query is cut off before matching, so a query API key does not change the route.
    auto path = r.target.substr(0, r.target.find('?'));
    auto to = [](std::string location) { return Reply{.status = 302, .headers = {{"Location", std::move(location)}}}; };
    const std::string home = "http://127.0.0.1:" + std::to_string(home_port.load());
    if (path == "/relative") return to("/end");
    if (path == "/absolute") return to(home + "/end");
    if (path == "/other-port") return to("http://127.0.0.1:" + std::to_string(other_port.load()) + "/end");
    // localhost on the same port reaches the same server, but as another host name it counts as
    // another origin.
    if (path == "/other-host") return to("http://localhost:" + std::to_string(home_port.load()) + "/end");
    // /bounce leaves for the other port and /back returns home. The row still counts as leaving
    // the origin, so credentials must not come back on the return.
    if (path == "/bounce") return to("http://127.0.0.1:" + std::to_string(other_port.load()) + "/back");
    if (path == "/back") return to(home + "/end");
    return Reply{.body = "end"};
  };
  HttpServer home(route), other(route);
  home_port = home.port();
  other_port = other.port();

  struct Auth {
    const char* name;
    model::Auth auth;
    std::function<bool(const ReceivedRequest&)> carried;
  };
  const Auth auths[] = {
      {"basic", model::Auth{model::Auth::Basic{"u", "p"}},
       [](const ReceivedRequest& r) { return r.header("authorization").has_value(); }},
      {"bearer", model::Auth{model::Auth::Bearer{"tok"}},
       [](const ReceivedRequest& r) { return r.header("authorization").has_value(); }},
      {"api key in a header", model::Auth{model::Auth::ApiKey{"X-Api-Key", "secret", model::ApiKeyLocation::Header}},
       [](const ReceivedRequest& r) { return r.header("x-api-key").has_value(); }},
      {"api key in the query", model::Auth{model::Auth::ApiKey{"api_key", "secret", model::ApiKeyLocation::Query}},
       [](const ReceivedRequest& r) { return r.target.find("api_key=secret") != std::string::npos; }},
  };
  struct Hop {
    const char* path;
    bool same_origin;  // every hop stays on the origin of the request
  };
  const Hop hops[] = {
      {"/relative", true}, {"/absolute", true}, {"/other-port", false}, {"/other-host", false}, {"/bounce", false},
  };
  auto e = engine();
  for (const auto& a : auths) {
    // The Location replaces the query, so a key sent there is not carried by any redirect.
    const bool query_key = a.name == std::string_view("api key in the query");
    for (const auto& h : hops) {
      SCOPED_TRACE(std::string(a.name) + " via " + h.path);
      // Both servers keep requests across the loop, so only requests recorded after these counts
      // belong to this send.
      const auto home_before = home.requests().size(), other_before = other.requests().size();
      auto r = request(home.url(h.path));
      r.auth = a.auth;
      r.headers = {{"Cookie", "c=1"}, {"Proxy-Authorization", "Basic eDp5"}, {"X-Other", "o"}};
      auto got = e.send(r);
      ASSERT_TRUE(got) << got.error().debug();
      ASSERT_EQ(got->status, 200) << got->error.value_or("");
      ASSERT_EQ(got->body, "end");
      auto at_home = home.requests(), at_other = other.requests();
      // New requests from home come before those from other. Since every path starts at home,
      // front() is the original request.
      std::vector<ReceivedRequest> hops_seen(at_home.begin() + static_cast<long>(home_before), at_home.end());
      hops_seen.insert(hops_seen.end(), at_other.begin() + static_cast<long>(other_before), at_other.end());
      ASSERT_GE(hops_seen.size(), 2u);
      EXPECT_TRUE(a.carried(hops_seen.front()));
      // The final hop is the first request for /end.
      auto last = std::find_if(hops_seen.begin(), hops_seen.end(), [](const auto& s) { return s.target == "/end"; });
      ASSERT_NE(last, hops_seen.end());
      // Credentials reach the final hop only when every hop stayed on the origin and the key was
      // not in the query.
      EXPECT_EQ(a.carried(*last), h.same_origin && !query_key);
      // Cookie and Proxy-Authorization follow the same origin rule as auth, while an ordinary
      // header like X-Other survives every redirect.
      EXPECT_EQ(last->header("cookie").has_value(), h.same_origin);
      EXPECT_EQ(last->header("proxy-authorization").has_value(), h.same_origin);
      EXPECT_EQ(last->header("x-other"), "o");
    }
  }
}

}  // namespace
}  // namespace korvane::http
