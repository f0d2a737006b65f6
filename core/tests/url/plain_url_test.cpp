// The shortcut for plain http(s) URLs against the whole state machine: whatever the shortcut
// reads, it reads exactly as the state machine does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/url.hpp"
#include "support/corpus.hpp"

namespace korvane::http::url {
namespace {

std::vector<std::string> corpus_inputs() {
  std::ifstream in(korvane::testing::corpus_dir() / "url" / "urltestdata.json", std::ios::binary);
  EXPECT_TRUE(in);
  std::vector<std::string> out;
  if (!in) return out;
  for (const auto& c : nlohmann::json::parse(in))
    if (c.is_object() && c.contains("input") && c["input"].is_string()) out.push_back(c["input"]);
  return out;
}

// Read by the shortcut: the state machine must read it too, to the same parts.
void expect_same(const std::string& input, int& taken) {
  const auto quick = parse_plain(input);
  if (!quick) return;
  ++taken;
  const auto whole = parse_whole(input);
  ASSERT_TRUE(whole) << input << ": " << whole.error();
  EXPECT_EQ(*quick, *whole) << input << "\n  quick " << quick->serialize() << "\n  whole " << whole->serialize();
  EXPECT_EQ(parse(input), whole) << input;
}

TEST(PlainUrl, ReadsWhatItTakesAsTheWholeParserDoes) {
  if (korvane::testing::corpus_missing()) return;
  int taken = 0;
  for (const auto& input : corpus_inputs()) expect_same(input, taken);

  // Parts near every line the shortcut draws, combined at random: each part is one the shortcut
  // takes three times in four, so most texts are near misses or plain URLs.
  struct Choices {
    std::vector<std::string> plain, other;
  };
  const Choices schemes = {{"http://", "https://"}, {"HTTP://", "ftp://", "http:/", "http:", "https:///"}};
  const Choices hosts = {{"example.com", "a.b-c.d", "127.0.0.1", "0.0.0.0", "255.255.255.255", "123.foo",
                          "-a.com", "a-.com", "localhost", "a1.b2.c3"},
                         {"256.1.1.1", "1.2.3", "1.2.3.4.5", "01.2.3.4", "0x7f.0.0.1", "foo.0x1", "foo.123",
                          "xn--nxasmq6b.com", "a.xn--x", "EXAMPLE.com", "a..b", "a.b.", ".a", "", "a_b.com",
                          "user@host", "u:p@host", "h%41st", "[::1]", "local host"}};
  const Choices ports = {{"", ":80", ":443", ":0", ":8080", ":65535", ":0080"}, {":65536", ":", ":123456", ":8a", "::1"}};
  const Choices paths = {{"", "/", "/a", "/a/b/", "//", "/a//b", "/'", "/a:b@c", "/~x!$&()*+,;=", "/.a", "/..b"},
                         {"/./", "/.", "/..", "/a/../b", "/%2e/", "/%2E", "/a%20b", "/a b", "/\xC3\xBC", "/^",
                          "/a\\b", "/{x}", "/`", "/|", "/[x]", "/\"", "/<>", "/\t"}};
  const Choices queries = {{"", "?", "?a=b", "?a=b&c=d", "?a%zz", "?/?:@", "??"},
                           {"?a'b", "?a b", "?{}", "?\"", "?\xC3\xA9", "?a\tb"}};
  const Choices fragments = {{"", "#", "#f", "#a'b", "#a#b", "#/?%"}, {"#a b", "#`", "#\"", "#\xC3\xA9"}};
  std::mt19937 random(7);
  auto pick = [&](const Choices& from) {
    const auto& list = random() % 4 != 0 ? from.plain : from.other;
    return list[random() % list.size()];
  };
  for (int i = 0; i < 40000; ++i) {
    expect_same(pick(schemes) + pick(hosts) + pick(ports) + pick(paths) + pick(queries) + pick(fragments), taken);
  }
  // The shortcut is taken for a good share of them, the send benchmark's URL among them.
  EXPECT_GT(taken, 2000);
  EXPECT_TRUE(parse_plain("http://127.0.0.1:42429/bench"));
  EXPECT_TRUE(parse_plain("https://api.example.com/v1/users?page=2&sort=name#top"));
}

TEST(PlainUrl, LeavesEverythingElseToTheWholeParser) {
  for (const char* input : {"HTTP://example.com/", "http://Example.com/", "http://example.com/./a",
                            "http://example.com/%2e%2e/", "http://a@example.com/", "http://example.com:/",
                            "http://1.2.3/", "http://xn--abc.com/", "http://example.com/a b", "http://example.com\\a",
                            " http://example.com/", "http://exa\tmple.com/", "ws://example.com/", "http:example.com"}) {
    EXPECT_FALSE(parse_plain(input)) << input;
  }
}

}  // namespace
}  // namespace korvane::http::url
