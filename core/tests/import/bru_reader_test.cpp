// The .bru text reader.
#include <gtest/gtest.h>

#include "import/bruno.hpp"

namespace korvane::import::bruno {
namespace {

// Shorthands that build the Pairs and Text block values used by the expected tables.
Pairs P(std::vector<Pair> pairs) { return Pairs{std::move(pairs)}; }
Text T(std::string t) { return Text{std::move(t)}; }

// Each row compares the parsed (name, block) list in file order. A Pair holds key, value and a
// flag that is false for entries marked with ~.
TEST(BruReader, ReadsBlocksAsTheFileWritesThem) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, Block>> blocks;
  };
  // For example, in "text block strips only two blanks" the line "    four" becomes "  four", the
  // tab line stays as it is, and the empty line leaves a final "\n". In "list pieces", a lone ~
  // yields an empty disabled entry, while empty items between commas are dropped.
  const Case cases[] = {
      {"dictionary", "get {\n  url: {{baseUrl}}/users?page=2\n}\n",
       {{"get", P({{"url", "{{baseUrl}}/users?page=2", true}})}}},
      {"further colons stay in the value", "get {\n  url: {{baseUrl}}/a:b\n}\n", {{"get", P({{"url", "{{baseUrl}}/a:b", true}})}}},
      {"header without blank", "meta{\n  name: x\n}", {{"meta", P({{"name", "x", true}})}}},
      {"lone brace names the empty text", "{\n  a: 1\n}\n", {{"", P({{"a", "1", true}})}}},
      {"json body keeps its indented closing brace", "body:json {\n  {\n    1\n  }\n}\n", {{"body:json", T("{\n  1\n}")}}},
      {"text block strips only two blanks", "docs {\n    four\n\tone tab\n\n}\n", {{"docs", T("  four\n\tone tab\n")}}},
      {"disabled pair", "headers {\n  ~X-Debug: 1\n}\n", {{"headers", P({{"X-Debug", "1", false}})}}},
      {"list block", "vars:secret [\n  token,\n  ~apiKey,\n  other\n]\n",
       {{"vars:secret", P({{"token", "", true}, {"apiKey", "", false}, {"other", "", true}})}}},
      {"list pieces", "l [\n  a, ~b,\n  c\n  ~\n  , ,\n]\n",
       {{"l", P({{"a", "", true}, {"b", "", false}, {"c", "", true}, {"", "", false}})}}},
      {"docs without closing line", "docs {\n  a\n  b", {{"docs", T("a\nb")}}},
      {"multi-line value", "body:form {\n  text: '''\n    line 1\n      line 2\n  '''\n  b: 2\n}\n",
       {{"body:form", P({{"text", "line 1\n  line 2", true}, {"b", "2", true}})}}},
      {"multi-line value drops the rest of its line", "x {\n  v: '''x\n    a\n  '''\n}\n", {{"x", P({{"v", "a", true}})}}},
      {"enclosed value", "x {\n  v: '''abc'''\n  e: ''''''\n}\n", {{"x", P({{"v", "abc", true}, {"e", "", true}})}}},
      {"unclosed multi-line value runs to the block end", "x {\n  v: '''\n    a\n}\ny {\n}\n",
       {{"x", P({{"v", "a", true}})}, {"y", P({})}}},
      {"two meta blocks", "meta {\n  a: 1\n}\nmeta {\n  b: 2\n}\n",
       {{"meta", P({{"a", "1", true}})}, {"meta", P({{"b", "2", true}})}}},
      {"docs opened as a list", "docs [\n  a\n]\n", {{"docs", P({{"a", "", true}})}}},
      {"free text and lines without colon", "hello there\nmeta {\n  no colon\n  @decorator: x\n  k: v\n}\nstray\n",
       {{"meta", P({{"k", "v", true}})}}},
      {"nested list skipped", "x {\n  a: 1\n  list [\n    b: 2\n  ]\n  c: 3\n}\n", {{"x", P({{"a", "1", true}, {"c", "3", true}})}}},
      {"tilde key is trimmed", "x {\n  ~  k : v\n}\n", {{"x", P({{"k", "v", false}})}}},
      {"Unicode white space trims", "x {\n\u00a0 k:\u2003v\u3000\n}\n", {{"x", P({{"k", "v", true}})}}},
      {"closing brace with trailing blanks", "x {\n  a: 1\n}  \ny {\n}\n", {{"x", P({{"a", "1", true}})}, {"y", P({})}}},
  };
  // Blocks are compared whole, so order, names and every pair field must match.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Bru::parse(c.text).blocks, c.blocks);
  }
}

// A CR is inserted before each LF, so the CRLF text must parse to exactly the same blocks.
TEST(BruReader, CarriageReturnLineEndsReadAlike) {
  const std::string lf = "meta {\n  name: a\n}\nbody:json {\n  {\n    \"x\": 1\n  }\n}\n";
  std::string crlf;
  for (const char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(Bru::parse(crlf).blocks, Bru::parse(lf).blocks);
}

TEST(BruReader, LooksUpBlocksByExactName) {
  const Bru bru = Bru::parse(
      "headers {\n  ~X-Debug: 1\n}\nmeta {\n  a: 1\n  ~a: 0\n}\nmeta {\n  b: 2\n  a: 3\n}\ndocs [\n  x\n]\ndocs {\n  text\n}\n");
  // The only headers pair is disabled, so pairs skips disabled entries.
  EXPECT_TRUE(bru.pairs("headers").empty());
  std::vector<std::string> keys;
  // pairs collects enabled entries across both meta blocks in file order, and value returns the
  // first match, so "a" gives "1".
  for (const Pair* p : bru.pairs("meta")) keys.push_back(p->key + "=" + p->value);
  EXPECT_EQ(keys, (std::vector<std::string>{"a=1", "b=2", "a=3"}));
  EXPECT_EQ(bru.value("meta", "a"), "1");
  // Block names are matched case-sensitively.
  EXPECT_EQ(bru.value("Meta", "a"), std::nullopt);
  // text skips the list-form docs block and returns the brace one, while a dictionary block such
  // as meta has no text.
  EXPECT_EQ(bru.text("docs"), "text");
  EXPECT_EQ(bru.text("meta"), std::nullopt);
}

// note adds a "\n" separator only when the notes are not empty.
TEST(Note, AppendsLines) {
  std::string notes;
  note(notes, "A");
  EXPECT_EQ(notes, "A");
  note(notes, "B");
  EXPECT_EQ(notes, "A\nB");
}

// Only a lowercase method name opened with a brace counts; indentation and a missing blank are
// allowed, while a list form, upper case or an unknown word do not count.
TEST(LooksLikeRequest, NeedsAMethodDictionaryBlock) {
  EXPECT_TRUE(looks_like_request("meta {\n}\n  post {\n}"));
  EXPECT_TRUE(looks_like_request("connect{"));
  EXPECT_FALSE(looks_like_request("meta {\n}\nget [\n]\n"));
  EXPECT_FALSE(looks_like_request("GET {\n}"));
  EXPECT_FALSE(looks_like_request("fetch {\n}"));
}

}  // namespace
}  // namespace korvane::import::bruno
