// The jar as the engines use it: cookie operations with URL texts, every redirect hop, and one jar
// shared by several engines. Real sends to servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "http/engine.hpp"
#include "support/http_server.hpp"

namespace korvane::http {
namespace {

using testing::HttpServer;
using testing::ReceivedRequest;
using testing::Reply;

// Builds an engine with a default config and its own jar, failing the test if construction errors.
HttpProtocol engine() {
  auto e = HttpProtocol::new_(HttpConfig{});
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().debug());
  return std::move(e.value());
}

// Builds a second engine that uses other's jar instead of a new one.
HttpProtocol sharing(const HttpProtocol& other) {
  auto e = HttpProtocol::with_shared_cookies(HttpConfig{}, other);
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().debug());
  return std::move(e.value());
}

// Sends one request through the engine, which follows redirects. A send error or an error recorded
// on the response fails the test, and a failed send returns an empty response so later checks fail
// on content.
protocol::HttpResponse get(const HttpProtocol& engine, const std::string& url,
                           std::map<std::string, std::string> headers = {}) {
  model::ResolvedRequest request;
  request.name = "cookie test";
  request.url = url;
  request.headers = std::move(headers);
  auto response = engine.send(request);
  EXPECT_TRUE(response.has_value()) << (response ? "" : response.error().debug());
  if (!response) return {};
  EXPECT_FALSE(response->error.has_value()) << *response->error;
  return std::move(*response);
}

Reply reply(int status, testing::HeaderList headers = {}, std::string body = {}) {
  Reply r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

std::string cookie_of(const ReceivedRequest& r) { return r.header("cookie").value_or("<none>"); }

// Serves `routes` (target -> reply) and 404 elsewhere.
HttpServer serve(std::map<std::string, Reply> routes) {
  // The routes are moved into the handler, which answers unknown targets with 404.
  return HttpServer([routes = std::move(routes)](const ReceivedRequest& r) {
    auto it = routes.find(r.target);
    return it != routes.end() ? it->second : reply(404);
  });
}

TEST(EngineCookies, CookieOperationsCheckTheUrlFirst) {
  struct Case {
    const char* url;
    const char* message;
    bool has_detail;
  };
  // A parsed URL with another scheme gets a message without detail, while text that fails to parse
  // as an absolute URL carries a detail.
  const Case cases[] = {
      {"ftp://example.com/file", "cookies require an HTTP or HTTPS URL", false},
      {"mailto:someone@example.com", "cookies require an HTTP or HTTPS URL", false},
      {"example.com/path", "enter an absolute HTTP or HTTPS URL to manage cookies", true},
      {"", "enter an absolute HTTP or HTTPS URL to manage cookies", true},
      {"http://", "enter an absolute HTTP or HTTPS URL to manage cookies", true},
  };
  HttpProtocol http = engine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A bad name does not hide a bad URL.
    std::vector<AppError> errors;
    // "bad name" would fail the cookie checks, so an invalid_url error shows the URL is checked
    // first.
    auto set = http.set_cookie(c.url, "bad name", "v", "/", false, false);
    ASSERT_FALSE(set.has_value());
    errors.push_back(set.error());
    auto clear = http.clear_cookies_for(c.url);
    ASSERT_FALSE(clear.has_value());
    errors.push_back(clear.error());
    auto list = http.cookies_for(c.url);
    ASSERT_FALSE(list.has_value());
    errors.push_back(list.error());
    for (const auto& e : errors) {
      EXPECT_EQ(e.code, "invalid_url");
      EXPECT_EQ(e.message, c.message);
      EXPECT_EQ(e.detail.has_value(), c.has_detail);
    }
  }
}

TEST(EngineCookies, CommandsListAddDeleteAndClear) {
  HttpProtocol http = engine();
  ASSERT_TRUE(http.set_cookie("https://api.example.com/v1", "tok", "abc", "/", true, false));
  ASSERT_TRUE(http.set_cookie("https://api.example.com/v1", "deep", "", "/api", false, true));
  // tok sits on / and is Secure, while deep sits on /api. So the https root lists only tok, the
  // http root lists nothing, and /api/x lists both.
  auto listed = http.cookies_for("https://api.example.com/");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, (std::vector<CookieRecord>{{"tok", "abc", "api.example.com", "/", true, false, true}}));
  EXPECT_TRUE(http.cookies_for("http://api.example.com/")->empty());
  EXPECT_EQ(http.cookies_for("https://api.example.com/api/x")->size(), 2u);

  // The engine passes the jar's validation error through unchanged.
  EXPECT_EQ(http.set_cookie("https://api.example.com/", "a", "1", "api", false, false).error(),
            AppError::new_("invalid_cookie", "cookie path must start with '/'"));

  // The trailing slash makes this miss deep, so both cookies remain.
  ASSERT_TRUE(http.delete_cookie("api.example.com", "/api/", "deep"));
  EXPECT_EQ(http.cookies_for("https://api.example.com/api/x")->size(), 2u);
  // Clearing at the root removes tok but leaves deep, whose /api path the root request would not
  // carry.
  ASSERT_TRUE(http.clear_cookies_for("https://api.example.com/"));
  EXPECT_EQ(*http.cookies_for("https://api.example.com/api/x"),
            (std::vector<CookieRecord>{{"deep", "", "api.example.com", "/api", false, true, true}}));
  ASSERT_TRUE(http.delete_cookie("api.example.com", "/api", "deep"));
  EXPECT_TRUE(http.cookies_for("https://api.example.com/api/x")->empty());
}

TEST(EngineCookies, CookieSetOnARedirectIsSentOnTheNextHop) {
  HttpServer server = serve({
      {"/login", reply(302, {{"Location", "/home"},
                             {"Set-Cookie", "sid=1; Path=/"},
                             {"Set-Cookie", "secure=2; Secure; HttpOnly"},
                             {"Set-Cookie", "elsewhere=3; Path=/other"}})},
      {"/home", reply(200, {}, "welcome")},
  });
  HttpProtocol http = engine();
  auto response = get(http, server.url("/login"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "welcome");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first hop carries nothing. The second carries the two cookies whose path covers /home,
  // while elsewhere stays behind on /other.
  EXPECT_EQ(cookie_of(requests[0]), "<none>");
  // 127.0.0.1 is a loopback host, so the Secure cookie travels over plain http too.
  EXPECT_EQ(cookie_of(requests[1]), "sid=1; secure=2");
  // The jar's cookies arrive in one Cookie header line, not one per cookie.
  EXPECT_EQ(requests[1].count("cookie"), 1u);

  auto listed = http.cookies_for(server.url("/other/x"));
  ASSERT_TRUE(listed.has_value());
  // All three were stored, as listing under /other/x shows.
  EXPECT_EQ(listed->size(), 3u);
}

TEST(EngineCookies, ARequestsOwnCookieHeaderReplacesTheJar) {
  HttpServer server = serve({
      {"/set", reply(200, {{"Set-Cookie", "sid=1"}})},
      {"/own", reply(302, {{"Location", "/next"}, {"Set-Cookie", "hop=2"}})},
      {"/next", reply(200)},
  });
  HttpProtocol http = engine();
  get(http, server.url("/set"));
  get(http, server.url("/own"), {{"Cookie", "mine=x"}});
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The request's own Cookie header goes out on the first hop and the redirected one, with the
  // jar's sid=1 left off both.
  EXPECT_EQ(cookie_of(requests[1]), "mine=x");
  EXPECT_EQ(cookie_of(requests[2]), "mine=x");
  EXPECT_EQ(requests[2].count("cookie"), 1u);
  // The hop's Set-Cookie was still stored.
  get(http, server.url("/next"));
  // On a later plain request the jar sends both, in the order they were set.
  EXPECT_EQ(cookie_of(server.requests().at(3)), "sid=1; hop=2");
}

TEST(EngineCookies, HostOnlyCookiesStayWithTheirHostAcrossRedirects) {
  HttpServer server([](const ReceivedRequest& r) {
    if (r.target == "/go") {
      const std::string port = r.header("host").value_or("").substr(std::string("127.0.0.1:").size());
      // Redirects to localhost on the same port, a different host name for the same server.
      return reply(302, {{"Location", "http://localhost:" + port + "/landing"}, {"Set-Cookie", "a=1"}});
    }
    return reply(200, {{"Set-Cookie", "b=2"}});
  });
  HttpProtocol http = engine();
  get(http, server.url("/go"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("host").value_or("").rfind("localhost:", 0), 0u);
  EXPECT_EQ(cookie_of(requests[1]), "<none>");
  EXPECT_EQ(http.cookies_for(server.url("/"))->size(), 1u);
  EXPECT_EQ(http.cookies_for("http://localhost:" + std::to_string(server.port()) + "/")->size(), 1u);
}

TEST(EngineCookies, EnginesSharingTheJarSeeEachOthersCookies) {
  HttpServer server = serve({
      {"/set", reply(200, {{"Set-Cookie", "from_profile=1"}})},
      {"/read", reply(200)},
  });
  HttpProtocol main = engine();
  HttpProtocol profile = sharing(main);
  // main and profile share one jar; unrelated has its own.
  HttpProtocol unrelated = engine();

  get(profile, server.url("/set"));
  ASSERT_TRUE(main.set_cookie(server.url("/"), "from_command", "2", "/", false, false));
  get(main, server.url("/read"));
  get(profile, server.url("/read"));
  get(unrelated, server.url("/read"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The cookie stored by profile's send and the one set through main's command both reach main's
  // and profile's requests, but not unrelated's.
  EXPECT_EQ(cookie_of(requests[1]), "from_profile=1; from_command=2");
  EXPECT_EQ(cookie_of(requests[2]), "from_profile=1; from_command=2");
  EXPECT_EQ(cookie_of(requests[3]), "<none>");
  EXPECT_EQ(profile.cookies_for(server.url("/"))->size(), 2u);
  // Both engines hold the very same jar object.
  EXPECT_EQ(main.cookies().get(), profile.cookies().get());

  // Clearing through one engine empties the shared jar for the other.
  ASSERT_TRUE(profile.clear_cookies_for(server.url("/")));
  EXPECT_TRUE(main.cookies_for(server.url("/"))->empty());
}

}  // namespace
}  // namespace korvane::http
