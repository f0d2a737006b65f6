#include "http/cookie_jar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvane::http {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// Reports unparseable test URLs and returns a default Url so the calling check still runs.
url::Url parsed(std::string_view text) {
  auto u = url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u.value_or(url::Url{});
}

void receive(CookieJar& jar, std::string_view url, std::vector<std::string> set_cookies) {
  jar.set_cookies(set_cookies, parsed(url));
}

std::string header(const CookieJar& jar, std::string_view url) {
  return jar.cookies(parsed(url)).value_or("<none>");
}

// Turns an error into a test failure and an empty list, so callers compare vectors directly.
std::vector<CookieRecord> listed(const CookieJar& jar, std::string_view url) {
  auto got = jar.cookies_for(parsed(url));
  EXPECT_TRUE(got.has_value()) << url << ": " << (got ? "" : got.error().debug());
  return got.value_or(std::vector<CookieRecord>{});
}

// A clock the test moves by hand.
struct ManualClock {
  // A fixed start makes Max-Age expiry land on a known instant. The closure captures this, so the
  // ManualClock must outlive any jar it feeds.
  TimePoint now = std::chrono::sys_days{std::chrono::year{2030} / 1 / 1};
  CookieJar::Clock clock() {
    return [this] { return now; };
  }
};

TEST(CookieJarStore, SetCookieTextsBecomeTheseCookies) {
  struct Case {
    const char* name;
    const char* url;
    const char* set_cookie;
    std::optional<CookieRecord> stored;  // as listed for `url`; none: nothing stored
  };
  // Records read name, value, domain, path, secure, http-only, session. The default path keeps the
  // request path up to its last slash, so "/a/b/c" gives "/a/b" and "/a" gives "/". A valid
  // Max-Age beats a past Expires, while a Max-Age of zero or below, or a past Expires alone,
  // stores nothing.
  const Case cases[] = {
      {"plain cookie with root path", "http://example.com/a/b", "sid=1; Path=/",
       CookieRecord{"sid", "1", "example.com", "/", false, false, true}},
      {"default path is the request path up to its last slash", "http://example.com/a/b/c", "a=1",
       CookieRecord{"a", "1", "example.com", "/a/b", false, false, true}},
      {"default path of a one-segment path is the root", "http://example.com/a", "a=1",
       CookieRecord{"a", "1", "example.com", "/", false, false, true}},
      {"relative Path attribute takes the default path", "http://example.com/a/b", "a=1; Path=api",
       CookieRecord{"a", "1", "example.com", "/a", false, false, true}},
      {"the last Path attribute wins", "http://example.com/x/y/z", "a=1; Path=/x; Path=/x/y",
       CookieRecord{"a", "1", "example.com", "/x/y", false, false, true}},
      {"name and value are trimmed of blanks and tabs", "http://example.com/", " a \t= 1 2 ",
       CookieRecord{"a", "1 2", "example.com", "/", false, false, true}},
      {"the value runs to the first semicolon and keeps further equals signs", "http://example.com/",
       "a=b=c; HttpOnly", CookieRecord{"a", "b=c", "example.com", "/", false, true, true}},
      {"empty value", "http://example.com/", "a=", CookieRecord{"a", "", "example.com", "/", false, false, true}},
      {"quotes stay part of the value", "http://example.com/", "a=\"q\"",
       CookieRecord{"a", "\"q\"", "example.com", "/", false, false, true}},
      {"attribute names ignore case", "https://example.com/x/", "a=1; SECURE; httponly; PATH=/x; max-AGE=60",
       CookieRecord{"a", "1", "example.com", "/x", true, true, false}},
      {"Domain names the parent domain, without its dot, in lower case", "http://www.example.com/",
       "a=1; Domain=.Example.COM", CookieRecord{"a", "1", "example.com", "/", false, false, true}},
      {"an empty Domain keeps the cookie host-only", "http://www.example.com/", "a=1; Domain=",
       CookieRecord{"a", "1", "www.example.com", "/", false, false, true}},
      {"Expires makes a persistent cookie", "http://example.com/", "a=1; Expires=Wed, 21 Oct 2099 07:28:00 GMT",
       CookieRecord{"a", "1", "example.com", "/", false, false, false}},
      {"an unreadable Expires is ignored", "http://example.com/", "a=1; Expires=next tuesday",
       CookieRecord{"a", "1", "example.com", "/", false, false, true}},
      {"Max-Age wins over a past Expires", "http://example.com/",
       "a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
       CookieRecord{"a", "1", "example.com", "/", false, false, false}},
      {"a Max-Age that is not a number is ignored", "http://example.com/", "a=1; Max-Age=1h",
       CookieRecord{"a", "1", "example.com", "/", false, false, true}},
      {"a huge Max-Age is kept to the latest date", "http://example.com/", "a=1; Max-Age=99999999999999999999999",
       CookieRecord{"a", "1", "example.com", "/", false, false, false}},
      {"Domain equal to an IPv4 host", "http://127.0.0.1/", "a=1; Domain=127.0.0.1",
       CookieRecord{"a", "1", "127.0.0.1", "/", false, false, true}},
      {"host-only cookie of an IPv6 host", "http://[::1]:8080/", "a=1",
       CookieRecord{"a", "1", "[::1]", "/", false, false, true}},
      {"no equals sign", "http://example.com/", "sid", std::nullopt},
      {"empty name", "http://example.com/", "=1", std::nullopt},
      {"bytes outside printable ASCII", "http://example.com/", "a=\xC3\xA9", std::nullopt},
      {"a control byte", "http://example.com/", "a=1\x01", std::nullopt},
      {"Max-Age zero", "http://example.com/", "a=1; Max-Age=0", std::nullopt},
      {"negative Max-Age", "http://example.com/", "a=1; Max-Age=-5", std::nullopt},
      {"Expires in the past", "http://example.com/", "a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", std::nullopt},
      {"Domain of another site", "http://example.com/", "a=1; Domain=other.com", std::nullopt},
      {"Domain of a sub-domain of the host", "http://example.com/", "a=1; Domain=www.example.com", std::nullopt},
      {"Domain that only ends like the host", "http://myexample.com/", "a=1; Domain=example.com", std::nullopt},
      {"Domain suffix of an IP address", "http://127.0.0.1/", "a=1; Domain=0.0.1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh clock per row keeps every persistent cookie's expiry relative to the same instant.
    ManualClock time;
    CookieJar jar(time.clock());
    receive(jar, c.url, {c.set_cookie});
    // Lists under the URL that set the cookie; every stored row in the table is expected to match
    // it.
    auto got = listed(jar, c.url);
    if (c.stored) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], *c.stored);
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

// A Domain attribute naming a public suffix would hand the cookie to every site under it.
TEST(CookieJarStore, PublicSuffixDomainIsRefusedUnlessItIsTheHost) {
  struct Case {
    const char* name;
    const char* url;
    const char* set_cookie;
    std::vector<std::pair<const char*, const char*>> headers;  // URL -> Cookie header
  };
  // A rejected Domain drops the cookie entirely, even for the host that set it. The exception is a
  // suffix equal to the host, where the cookie is kept host-only. A registrable domain below a
  // listed suffix, such as shop.co.uk, is accepted and reaches its sub-domains.
  const Case cases[] = {
      {"top-level domain", "http://shop.com/", "a=1; Domain=com",
       {{"http://shop.com/", "<none>"}, {"http://other.com/", "<none>"}}},
      {"two-label registry suffix", "http://shop.co.uk/", "a=1; Domain=.co.uk",
       {{"http://shop.co.uk/", "<none>"}, {"http://bank.co.uk/", "<none>"}}},
      {"privately run suffix", "https://alice.github.io/", "a=1; Domain=github.io",
       {{"https://alice.github.io/", "<none>"}, {"https://bob.github.io/", "<none>"}}},
      {"suffix equal to the host becomes host-only", "https://github.io/", "a=1; Domain=github.io",
       {{"https://github.io/", "a=1"}, {"https://bob.github.io/", "<none>"}}},
      {"registrable domain under a suffix is fine", "http://www.shop.co.uk/", "a=1; Domain=shop.co.uk",
       {{"http://www.shop.co.uk/", "a=1"}, {"http://img.shop.co.uk/", "a=1"}, {"http://bank.co.uk/", "<none>"}}},
      {"unlisted development names are not suffixes", "http://api.app.test/", "a=1; Domain=app.test",
       {{"http://web.app.test/", "a=1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CookieJar jar;
    receive(jar, c.url, {c.set_cookie});
    for (const auto& [url, expected] : c.headers) EXPECT_EQ(header(jar, url), expected) << url;
  }
  // Lists the kept record to show that the Domain attribute left it host-only at github.io, with
  // root path and no flags.
  CookieJar jar;
  receive(jar, "https://github.io/", {"a=1; Domain=github.io"});
  EXPECT_EQ(listed(jar, "https://github.io/"),
            (std::vector<CookieRecord>{{"a", "1", "github.io", "/", false, false, true}}));
}

TEST(CookieJarMatch, CookieHeaderFollowsDomainPathAndSecure) {
  struct Case {
    const char* name;
    const char* set_url;
    std::vector<std::string> set_cookies;
    const char* request_url;
    const char* header;
  };
  // A domain cookie reaches the domain and its sub-domains but not look-alike hosts. Host-only
  // cookies reach only their exact host, and a path matches itself or any prefix ending at a
  // slash. Headers list longer paths first, then the order cookies were first set, and a replaced
  // cookie keeps its place. Secure cookies go over https, or over plain http only to localhost,
  // 127/8 addresses and ::1.
  const Case cases[] = {
      {"same host", "http://example.com/", {"sid=1; Path=/"}, "http://example.com/other", "sid=1"},
      {"other port of the same host", "http://example.com:8080/", {"sid=1"}, "http://example.com:9090/", "sid=1"},
      {"host-only cookie stays off sub-domains", "http://example.com/", {"a=1"}, "http://www.example.com/", "<none>"},
      {"host-only cookie stays off the parent", "http://www.example.com/", {"a=1"}, "http://example.com/", "<none>"},
      {"domain cookie reaches sub-domains", "http://example.com/", {"a=1; Domain=example.com"},
       "http://deep.www.example.com/", "a=1"},
      {"domain cookie reaches the domain itself", "http://www.example.com/", {"a=1; Domain=example.com"},
       "http://example.com/", "a=1"},
      {"domain cookie stays off look-alike hosts", "http://example.com/", {"a=1; Domain=example.com"},
       "http://badexample.com/", "<none>"},
      {"host names compare without case", "http://EXAMPLE.com/", {"a=1"}, "http://example.COM/", "a=1"},
      {"path prefix ending at a slash", "http://h.example/", {"a=1; Path=/api"}, "http://h.example/api/users", "a=1"},
      {"the path itself", "http://h.example/", {"a=1; Path=/api"}, "http://h.example/api", "a=1"},
      {"query does not take part", "http://h.example/", {"a=1; Path=/api"}, "http://h.example/api?x=/y", "a=1"},
      {"a longer segment is no match", "http://h.example/", {"a=1; Path=/api"}, "http://h.example/apix", "<none>"},
      {"the parent path is no match", "http://h.example/", {"a=1; Path=/api"}, "http://h.example/", "<none>"},
      {"path with trailing slash", "http://h.example/", {"a=1; Path=/api/"}, "http://h.example/api/x", "a=1"},
      {"path with trailing slash misses the bare path", "http://h.example/", {"a=1; Path=/api/"},
       "http://h.example/api", "<none>"},
      {"longer paths first", "http://h.example/", {"a=1; Path=/", "b=2; Path=/x", "c=3; Path=/x/y"},
       "http://h.example/x/y/z", "c=3; b=2; a=1"},
      {"same path in the order they were set", "http://h.example/", {"z=1", "a=2", "m=3"}, "http://h.example/",
       "z=1; a=2; m=3"},
      {"a replaced cookie keeps its place", "http://h.example/", {"a=1", "b=2", "a=3"}, "http://h.example/",
       "a=3; b=2"},
      {"same name on two paths are two cookies", "http://h.example/p/q", {"a=1; Path=/", "a=2; Path=/p"},
       "http://h.example/p/q", "a=2; a=1"},
      {"an expired Set-Cookie removes the stored one", "http://h.example/", {"a=1", "b=2", "a=x; Max-Age=0"},
       "http://h.example/", "b=2"},
      {"one bad value does not stop the others", "http://h.example/", {"a=1", "b\xFF=2", "c=3"},
       "http://h.example/", "a=1; c=3"},
      {"Secure over https", "https://example.com/", {"s=1; Secure"}, "https://example.com/", "s=1"},
      {"Secure not over http", "https://example.com/", {"s=1; Secure"}, "http://example.com/", "<none>"},
      {"Secure over http to localhost", "http://localhost/", {"s=1; Secure"}, "http://localhost:3000/", "s=1"},
      {"Secure over http to 127.0.0.1", "http://127.0.0.1/", {"s=1; Secure"}, "http://127.0.0.1:8080/", "s=1"},
      {"Secure over http to any 127/8 address", "http://127.1.2.3/", {"s=1; Secure"}, "http://127.1.2.3/", "s=1"},
      {"Secure over http to ::1", "http://[::1]/", {"s=1; Secure"}, "http://[::1]:81/", "s=1"},
      {"Secure not over http to a host merely named like loopback", "http://localhost.example.com/",
       {"s=1; Secure"}, "http://localhost.example.com/", "<none>"},
      {"Secure not over http to 128.0.0.1", "http://128.0.0.1/", {"s=1; Secure"}, "http://128.0.0.1/", "<none>"},
      {"HttpOnly cookies are sent", "http://h.example/", {"a=1; HttpOnly"}, "http://h.example/", "a=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A default-built jar per row; no row here depends on expiry.
    CookieJar jar;
    receive(jar, c.set_url, c.set_cookies);
    EXPECT_EQ(header(jar, c.request_url), c.header);
  }
}

TEST(CookieJarExpiry, CookiesLeaveWhenTheirTimeHasCome) {
  ManualClock time;
  CookieJar jar(time.clock());
  // Max-Age counts from the clock's reading at receipt, and a cookie without Max-Age or Expires is
  // a session cookie.
  receive(jar, "http://h.example/", {"short=1; Max-Age=10", "long=2; Max-Age=3600", "session=3"});
  EXPECT_EQ(header(jar, "http://h.example/"), "short=1; long=2; session=3");
  time.now += 9s;
  EXPECT_EQ(header(jar, "http://h.example/"), "short=1; long=2; session=3");
  // At exactly 10s the short cookie is gone, so a cookie expires when now reaches its expiry, not
  // after.
  time.now += 1s;
  EXPECT_EQ(header(jar, "http://h.example/"), "long=2; session=3");
  // Listing drops the expired cookie too, leaving long and session.
  EXPECT_EQ(listed(jar, "http://h.example/").size(), 2u);
  time.now += 1h;
  // An hour later only the session cookie remains, since it has no expiry time to reach.
  EXPECT_EQ(header(jar, "http://h.example/"), "session=3");
}

TEST(CookieJarExpiry, ExpiresDatesInTheFormsServersSend) {
  using namespace std::chrono;
  const auto when = sys_days{1994y / November / 6} + 8h + 49min + 37s;
  struct Case {
    const char* name;
    const char* expires;
    std::optional<sys_seconds> expiry;  // none: the attribute is ignored
  };
  // The parser accepts the common server date forms, month names in any case and single-digit
  // fields. A two-digit year under 70 maps to 20xx, so 94 gives 1994 and 30 gives 2030. Impossible
  // dates, hour 24, years before 1601, and texts missing the time or month cause the attribute to
  // be ignored, not the cookie.
  const Case cases[] = {
      {"IMF-fixdate", "Sun, 06 Nov 1994 08:49:37 GMT", when},
      {"RFC 850 with two-digit year", "Sunday, 06-Nov-94 08:49:37 GMT", when},
      {"asctime", "Sun Nov  6 08:49:37 1994", when},
      {"lower-case month and single-digit fields", "6 nov 1994 8:49:37", when},
      {"two-digit year below 70 is 20xx", "06 Nov 30 08:49:37 GMT", sys_days{2030y / November / 6} + 8h + 49min + 37s},
      {"day that the month does not have", "Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"hour 24", "Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"year before 1601", "Sun, 06 Nov 1600 08:49:37 GMT", std::nullopt},
      {"no time of day", "Sun, 06 Nov 1994 GMT", std::nullopt},
      {"no month", "06 1994 08:49:37", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock time;
    // Starting in 1990 puts every listed date in the future, so each row's cookie is stored.
    time.now = sys_days{1990y / January / 1};
    CookieJar jar(time.clock());
    receive(jar, "http://h.example/", {std::string("a=1; Expires=") + c.expires});
    auto got = listed(jar, "http://h.example/");
    ASSERT_EQ(got.size(), 1u);
    // An ignored Expires leaves a session cookie, so session is true exactly when no expiry was
    // parsed.
    EXPECT_EQ(got[0].session, !c.expiry.has_value());
    if (!c.expiry) continue;
    // One second before the parsed instant the cookie is sent; at the instant it is gone,
    // confirming the date was read to the second.
    time.now = *c.expiry - 1s;
    EXPECT_EQ(header(jar, "http://h.example/"), "a=1");
    time.now = *c.expiry;
    EXPECT_EQ(header(jar, "http://h.example/"), "<none>");
  }
}

TEST(CookieJarCommands, SetCookieRefusesBadInputsInOrder) {
  struct Case {
    const char* name;
    std::string cookie_name, value, path;
    const char* message;  // nullptr: stored
  };
  // Checks run name, then value, then path, and only the first failure is reported. Names must be
  // token characters. Values reject semicolons and control bytes, including DEL and a C1 control
  // in UTF-8, yet accept non-ASCII letters, blanks and equals signs. Every bad path, including one
  // with a semicolon or tab, gets the leading-slash message.
  const Case cases[] = {
      {"empty name", "", "v", "/", "cookie name contains invalid characters"},
      {"name with a space", "my id", "v", "/", "cookie name contains invalid characters"},
      {"name with an equals sign", "a=b", "v", "/", "cookie name contains invalid characters"},
      {"name with a non-ASCII letter", "caf\xC3\xA9", "v", "/", "cookie name contains invalid characters"},
      {"name error before value error", "a b", "x;y", "/", "cookie name contains invalid characters"},
      {"value with a semicolon", "a", "x;y", "/", "cookie value contains invalid characters"},
      {"value with a line feed", "a", "x\ny", "/", "cookie value contains invalid characters"},
      {"value with DEL", "a", "x\x7Fy", "/", "cookie value contains invalid characters"},
      {"value with a C1 control", "a", "x\xC2\x85y", "/", "cookie value contains invalid characters"},
      {"value error before path error", "a", "x;", "api", "cookie value contains invalid characters"},
      {"path without leading slash", "a", "v", "api", "cookie path must start with '/'"},
      {"empty path", "a", "v", "", "cookie path must start with '/'"},
      {"path with a semicolon", "a", "v", "/a;b", "cookie path must start with '/'"},
      {"path with a tab", "a", "v", "/a\tb", "cookie path must start with '/'"},
      {"all token characters in the name", "!#$%&'*+-.^_`|~Az09", "v", "/", nullptr},
      {"empty value", "a", "", "/", nullptr},
      {"one non-ASCII letter", "a", "\xC3\xA9", "/", nullptr},
      {"value with blanks and equals signs", "a", "x = y", "/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CookieJar jar;
    // The two arguments after the path are secure, then http-only; both are false here.
    auto got = jar.set_cookie(parsed("https://example.com/"), c.cookie_name, c.value, c.path, false, false);
    if (c.message) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), AppError::new_("invalid_cookie", c.message));
      // A refused cookie leaves the jar empty.
      EXPECT_TRUE(listed(jar, "https://example.com/").empty());
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().debug();
      auto cookies = listed(jar, "https://example.com/");
      ASSERT_EQ(cookies.size(), 1u);
      EXPECT_EQ(cookies[0].name, c.cookie_name);
      EXPECT_EQ(cookies[0].value, c.value);
    }
  }
}

TEST(CookieJarCommands, SetCookieMakesHostOnlySessionCookies) {
  CookieJar jar;
  // The host is lower-cased, the port and query are dropped, the path comes from the argument, and
  // the cookie is stored host-only with no expiry.
  ASSERT_TRUE(jar.set_cookie(parsed("https://Api.Example.com:8443/v1/users?x=1"), "tok", "abc", "/v1", true, true));
  const CookieRecord expected{"tok", "abc", "api.example.com", "/v1", true, true, true};
  EXPECT_EQ(listed(jar, "https://api.example.com/v1/users"), std::vector<CookieRecord>{expected});
  // The Secure flag hides it over http to a non-loopback host, the sub-domain misses a host-only
  // cookie, and the root path does not match /v1.
  EXPECT_TRUE(listed(jar, "http://api.example.com/v1/users").empty());
  EXPECT_TRUE(listed(jar, "https://www.api.example.com/v1").empty());
  EXPECT_TRUE(listed(jar, "https://api.example.com/").empty());
  EXPECT_EQ(header(jar, "https://api.example.com/v1"), "tok=abc");

  // Same host, path and name: replaced, flags and all.
  ASSERT_TRUE(jar.set_cookie(parsed("http://api.example.com/"), "tok", "def", "/v1", false, false));
  EXPECT_EQ(listed(jar, "http://api.example.com/v1"),
            (std::vector<CookieRecord>{{"tok", "def", "api.example.com", "/v1", false, false, true}}));

  // Secure cookies over plain http to a loopback host are listed.
  ASSERT_TRUE(jar.set_cookie(parsed("https://localhost/"), "s", "1", "/", true, false));
  // Port 5173 plays no part, since cookies ignore ports.
  EXPECT_EQ(listed(jar, "http://localhost:5173/").size(), 1u);
}

TEST(CookieJarCommands, DeleteNeedsTheExactDomainPathAndName) {
  CookieJar jar;
  receive(jar, "http://www.example.com/", {"a=1; Path=/api", "b=2; Domain=example.com"});
  // Each of these calls misses on one field (trailing slash, host case, name case, or everything),
  // yet still reports success; deleting nothing is not an error.
  ASSERT_TRUE(jar.delete_cookie("www.example.com", "/api/", "a"));
  ASSERT_TRUE(jar.delete_cookie("WWW.example.com", "/api", "a"));
  ASSERT_TRUE(jar.delete_cookie("www.example.com", "/api", "A"));
  ASSERT_TRUE(jar.delete_cookie("nowhere.example", "/", "zzz"));
  EXPECT_EQ(header(jar, "http://www.example.com/api"), "a=1; b=2");

  ASSERT_TRUE(jar.delete_cookie("www.example.com", "/api", "a"));
  EXPECT_EQ(header(jar, "http://www.example.com/api"), "b=2");
  // A domain cookie is stored under its domain, not the host that set it.
  ASSERT_TRUE(jar.delete_cookie("www.example.com", "/", "b"));
  EXPECT_EQ(header(jar, "http://www.example.com/api"), "b=2");
  ASSERT_TRUE(jar.delete_cookie("example.com", "/", "b"));
  EXPECT_EQ(header(jar, "http://www.example.com/api"), "<none>");
}

TEST(CookieJarCommands, ClearRemovesOnlyWhatWouldBeSent) {
  CookieJar jar;
  receive(jar, "https://example.com/", {"root=1", "api=2; Path=/api", "sec=3; Secure", "dom=4; Domain=example.com"});
  receive(jar, "https://other.example/", {"other=5"});
  receive(jar, "https://www.example.com/", {"www=6"});

  // Over http at /, only root and dom would be sent, so api (path) and sec (Secure) survive. dom's
  // removal shows in www's header dropping to www=6.
  ASSERT_TRUE(jar.clear_cookies_for(parsed("http://example.com/")));
  EXPECT_EQ(header(jar, "https://example.com/api"), "api=2; sec=3");
  EXPECT_EQ(header(jar, "https://other.example/"), "other=5");
  EXPECT_EQ(header(jar, "https://www.example.com/"), "www=6");

  // An https request to /api/x would carry api and sec, so this second clear empties example.com
  // while www=6 stays.
  ASSERT_TRUE(jar.clear_cookies_for(parsed("https://example.com/api/x")));
  EXPECT_EQ(header(jar, "https://example.com/api"), "<none>");
  EXPECT_EQ(header(jar, "https://www.example.com/"), "www=6");
}

TEST(CookieJarLock, AFailureWhileHoldingTheLockPoisonsTheJar) {
  bool fail = false;
  TimePoint now = std::chrono::sys_days{std::chrono::year{2030} / 1 / 1};
  // The clock throws on demand, raising a failure inside the jar's locked section.
  CookieJar jar([&] {
    if (fail) throw std::runtime_error("clock broke");
    return now;
  });
  receive(jar, "http://h.example/", {"a=1"});
  ASSERT_EQ(header(jar, "http://h.example/"), "a=1");

  fail = true;
  // The header path absorbs the failure and sends no cookies rather than throwing.
  EXPECT_EQ(header(jar, "http://h.example/"), "<none>");
  fail = false;

  const AppError poisoned = AppError::new_("internal_error", "cookie store lock poisoned");
  // Once poisoned, every command reports the same internal_error even with the clock working
  // again.
  EXPECT_EQ(jar.cookies_for(parsed("http://h.example/")).error(), poisoned);
  EXPECT_EQ(jar.set_cookie(parsed("http://h.example/"), "b", "2", "/", false, false).error(), poisoned);
  EXPECT_EQ(jar.delete_cookie("h.example", "/", "a").error(), poisoned);
  EXPECT_EQ(jar.clear_cookies_for(parsed("http://h.example/")).error(), poisoned);
  // The engine's calls see an empty jar and store nothing.
  receive(jar, "http://h.example/", {"c=3"});
  EXPECT_EQ(header(jar, "http://h.example/"), "<none>");
}

TEST(CookieJarLock, SendsAndCommandsFromManyThreads) {
  CookieJar jar;
  const url::Url target = parsed("http://h.example/");
  std::vector<std::thread> threads;
  // Four threads each set their own cookie 200 times while reading and clearing an unrelated host,
  // so each name ends with its last value, 199.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        jar.set_cookies(std::vector<std::string>{"t" + std::to_string(t) + "=" + std::to_string(i)}, target);
        (void)jar.cookies(target);
        (void)jar.cookies_for(parsed("http://h.example/"));
        if (i % 50 == 0) (void)jar.clear_cookies_for(parsed("http://other.example/"));
      }
    });
  }
  for (auto& th : threads) th.join();
  // Only the length is compared, because the header's order follows which thread first set its
  // cookie.
  EXPECT_EQ(header(jar, "http://h.example/").size(), std::string("t0=199; t1=199; t2=199; t3=199").size());
  auto cookies = listed(jar, "http://h.example/");
  ASSERT_EQ(cookies.size(), 4u);
  for (const auto& c : cookies) EXPECT_EQ(c.value, "199");
}

}  // namespace
}  // namespace korvane::http
