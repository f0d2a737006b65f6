/*
 * Tests the URL parser with inline cases. Each case either serialises to the given text or fails
 * with an exact message. It also covers relative references against a parsed base, the accessors
 * for a URL's parts, form encoding, and appending pairs to a query.
 */
#include "http/url.hpp"

#include <gtest/gtest.h>

namespace korvane::http::url {
namespace {

struct Case {
  const char* input;
  const char* want;  // serialisation, or the error text when `error` is set
  // Defaults to false, so the success cases leave it out.
  bool error = false;
};

TEST(ParseUrl, SerialisesOrRefuses) {
  // The first cases show trimming and normalising: surrounding spaces are trimmed and inner tabs
  // and line feeds removed. The scheme and host are lowercased, a default port or an empty port is
  // dropped, and a leading zero in a port goes away (`008080` becomes 8080).
  const Case cases[] = {
      {"https://Example.COM/a/b?x=1#f", "https://example.com/a/b?x=1#f"},
      {"  http://h/p \n", "http://h/p"},
      {"ht\ttp://h\n/p", "http://h/p"},
      {"HTTP://h", "http://h/"},
      {"http://h:80/", "http://h/"},
      {"https://h:443/", "https://h/"},
      {"http://h:443/", "http://h:443/"},
      {"http://h:/", "http://h/"},
      {"http://h:008080", "http://h:8080/"},
      {"http://h:65536", "invalid port number", true},
      {"http://h:8a/", "invalid port number", true},
      {"http://h:99999999999999999999/", "invalid port number", true},
      {"http://a/b/./c/../d/%2e%2E/e", "http://a/b/e"},
      {"http://a/../../x", "http://a/x"},
      {"http://a/b/..", "http://a/"},
      {"http://a\\b\\c", "http://a/b/c"},
      {"http:///h//p", "http://h//p"},
      {"http:h/p", "http://h/p"},
      {"http://u:p@h/", "http://u:p@h/"},
      {"http://u@v:p:q@h/", "http://u%40v:p%3Aq@h/"},
      {"http://@h/", "http://h/"},
      {"http://u@/", "empty host", true},
      {"http://", "empty host", true},
      {"http:///", "empty host", true},
      {"http://:80/", "empty host", true},
      {"http://h/a b/\"<>`{}|^", "http://h/a%20b/%22%3C%3E%60%7B%7D|%5E"},
      {"http://h/?a b'\"<>#x y", "http://h/?a%20b%27%22%3C%3E#x%20y"},
      {"foo://h/?a'b", "foo://h/?a'b"},
      {"http://h/ä?ö#ü", "http://h/%C3%A4?%C3%B6#%C3%BC"},
      {"http://h/%zz%41", "http://h/%zz%41"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1./", "http://127.0.0.1/"},
      {"http://1.2.3.256/", "invalid IPv4 address", true},
      {"http://1.2.3.4.5/", "invalid IPv4 address", true},
      {"http://1.2.3.09/", "invalid IPv4 address", true},
      {"http://foo.09/", "invalid IPv4 address", true},
      {"http://foo.0x/", "invalid IPv4 address", true},
      {"http://1.2.3.a/", "http://1.2.3.a/"},
      {"http://[::1]:3000/", "http://[::1]:3000/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address", true},
      {"http://[::1/", "invalid IPv6 address", true},
      {"http://[:1]/", "invalid IPv6 address", true},
      {"http://[1::2::3]/", "invalid IPv6 address", true},
      {"http://bücher.example/", "http://xn--bcher-kva.example/"},
      {"http://B%C3%BCcher.example/", "http://xn--bcher-kva.example/"},
      {"http://faß.de/", "http://xn--fa-hia.de/"},
      {"http://h%20x/", "invalid domain character", true},
      {"http://h<x/", "invalid domain character", true},
      {"http://a%2Fb/", "invalid domain character", true},
      {"http://xn--/", "http://xn--/"},
      {"http://xn--a.ß/", "invalid international domain name", true},
      {"http://☃.net/", "http://xn--n3h.net/"},
      {"http://ẞ.com/", "http://xn--zca.com/"},
      {"http://-x.ß/", "http://-x.xn--zca/"},
      {"http://BÜCHER.Example/", "http://xn--bcher-kva.example/"},
      {"http://EXAMPLE\uFF0E\uFF23om/", "http://example.com/"},  // full-width dot and letter
      {"http://ex\u00ADample.com/", "http://example.com/"},        // soft hyphen, ignored
      {"http://look\u180Eout.net/", "http://lookout.net/"},         // ignored since Unicode 16
      {"http://\u2183.com/", "http://xn--r5g.com/"},                // mapped since Unicode 16
      {"http://a\u0080b.com/", "invalid international domain name", true},
      {"http://a%FFb.com/", "invalid international domain name", true},
      {"http://a\xe2\x80\x8d.example/", "invalid international domain name", true},
      {"http://a_b.example/", "http://a_b.example/"},
      {"foo://h x/", "invalid domain character", true},
      {"foo://H%41/p", "foo://H%41/p"},
      {"foo:/a/./b", "foo:/a/b"},
      {"foo:bar baz", "foo:bar baz"},
      {"foo:bar ?q", "foo:bar%20?q"},
      {"foo:bar  #f", "foo:bar %20#f"},
      {"mailto:a@b", "mailto:a@b"},
      {"foo://", "foo://"},
      {"file:///tmp/a/../b", "file:///tmp/b"},
      {"file://localhost/x", "file:///x"},
      {"file:c:/x", "file:///c:/x"},
      {"host/path", "relative URL without a base", true},
      {"", "relative URL without a base", true},
      {"//h/p", "relative URL without a base", true},
      {"{{baseUrl}}/users", "relative URL without a base", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = parse(c.input);
    if (c.error) {
      // The message is only streamed when the assertion fails, so it is built only when `got`
      // holds a URL.
      ASSERT_FALSE(got) << got->serialize();
      EXPECT_EQ(got.error(), c.want);
    } else {
      // `got.error()` is evaluated only when `got` is empty.
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->serialize(), c.want);
    }
  }
}

TEST(ParseUrl, ResolvesRelativeReferences) {
  // Base with path segments b, c and `d;p` and query `q`, so the results show which parts each
  // reference keeps.
  auto base = parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  const Case cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../..", "http://a/"},
      {"../../../g", "http://a/g"},
      {"\\\\x\\y", "http://x/y"},
      {"https://other:8443/z", "https://other:8443/z"},
      {"http:g", "http://a/b/c/g"},
      {"ftp:g", "ftp://g/"},
      {"//[::1]:99/x", "http://[::1]:99/x"},
      {"//h:bad/", "invalid port number", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = parse(c.input, &*base);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.want);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->serialize(), c.want);
    }
  }
  auto opaque = parse("mailto:x");
  ASSERT_TRUE(opaque);
  // An opaque base takes only a fragment-only reference; any other relative text is refused.
  EXPECT_EQ(parse("y", &*opaque).error(), "relative URL with a cannot-be-a-base base");
  EXPECT_EQ(parse("#y", &*opaque)->serialize(), "mailto:x#y");
}

TEST(ParseUrl, ExposesTheParts) {
  // The host is lowercased and `%20` in the path is kept. `request_target` is the path plus query
  // without the fragment, and `authority` leaves out the user info.
  auto u = parse("https://user:pw@Host.example:8443/a%20b/c?x=1&y#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "user");
  EXPECT_EQ(u->password, "pw");
  EXPECT_EQ(u->host, "host.example");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path_text(), "/a%20b/c");
  EXPECT_EQ(u->request_target(), "/a%20b/c?x=1&y");
  EXPECT_EQ(u->authority(), "host.example:8443");
  EXPECT_EQ(u->origin(), "https://host.example:8443");
  EXPECT_EQ(parse("http://h")->port_or_default(), 80);
  // Origins ignore the path and a default port, but differ by scheme.
  EXPECT_EQ(parse("http://h")->origin(), parse("http://H:80/x")->origin());
  EXPECT_NE(parse("http://h")->origin(), parse("https://h")->origin());
}

TEST(FormUrlencoded, EncodesLikeTheFormSerializer) {
  // A space becomes `+` and `+` itself becomes `%2B`. Of the punctuation shown, only `*-._` stay
  // as they are, and UTF-8 bytes are percent-encoded.
  EXPECT_EQ(form_urlencode("a b+c&d=e"), "a+b%2Bc%26d%3De");
  EXPECT_EQ(form_urlencode("*-._~!'()"), "*-._%7E%21%27%28%29");
  EXPECT_EQ(form_urlencode("é/?%"), "%C3%A9%2F%3F%25");
  // Pairs are joined with `&` and `=`; empty keys and values are kept, and an empty list gives an
  // empty string.
  EXPECT_EQ(form_urlencoded({{"a", "1"}, {"b", ""}, {"", "x y"}}), "a=1&b=&=x+y");
  EXPECT_EQ(form_urlencoded({}), "");
}

TEST(FormUrlencoded, AppendsPairsToTheQuery) {
  struct AppendCase {
    const char* url;
    std::vector<std::pair<std::string, std::string>> pairs;
    const char* want;
  };
  const AppendCase cases[] = {
      {"https://h/p?x=1", {{"q", "a b"}}, "https://h/p?x=1&q=a+b"},
      {"https://h/p", {{"a", "1"}, {"b", "2"}}, "https://h/p?a=1&b=2"},
      {"https://h/p?", {}, "https://h/p"},
      {"https://h/p?", {{"a", "&"}}, "https://h/p?a=%26"},
      {"https://h/p?x#f", {{"a", "1"}}, "https://h/p?x&a=1#f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = parse(c.url);
    ASSERT_TRUE(u);
    append_query_pairs(*u, c.pairs);
    EXPECT_EQ(u->serialize(), c.want);
  }
}

}  // namespace
}  // namespace korvane::http::url
