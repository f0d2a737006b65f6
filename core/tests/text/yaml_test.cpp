/*
 * Tests the YAML reader and writer through two routes: `read_yaml` returns a root node or an error
 * message, and `parse_yaml` plus `node_to_value` turns text into a structured `Value`. The reader
 * tests check scalar typing, node styles, source marks, limits, document rules and duplicate keys.
 * The writer tests build `Value` trees, compare `write_yaml` output with exact text, and read it
 * back to check it comes out equal. The final test does the same round trip with thousands of
 * random texts.
 */
#include "text/yaml.hpp"

#include <random>

#include <gtest/gtest.h>

#include "text/decode.hpp"

namespace korvane::text {
namespace {

Value str(std::string s) { return Value::of_string(std::move(s)); }

// Reads `yaml` and returns the structured value of its root.
Value read_value(const std::string& yaml) {
  // The second argument is passed as false in every call in this file.
  auto root = parse_yaml(yaml, false);
  // `root.error()` is only read when parsing failed, so a successful parse adds nothing to the
  // message.
  EXPECT_TRUE(root) << yaml << "\n" << (root ? "" : root.error());
  if (!root) return {};
  Value out;
  // `node_to_value` returns null on success; otherwise it returns the node that stopped the
  // conversion, as the duplicate-key tests below use.
  EXPECT_EQ(node_to_value(**root, out), nullptr);
  return out;
}

// Only some spellings of null and bool count; `yes` and a mixed-case `nULL` stay strings. A
// leading zero such as `0200` and an underscore such as `1_000` give strings, while the `0x`, `0o`
// and `0b` prefixes give integers. The largest 64-bit unsigned value is UInt, one more becomes
// Float, and the most negative 64-bit value stays Int.
TEST(YamlRead, TypesPlainScalarsByTheCoreSchema) {
  struct Case { const char* text; Node::Kind kind; };
  const Case cases[] = {
      {"~", Node::Kind::Null},       {"null", Node::Kind::Null},     {"Null", Node::Kind::Null},
      {"NULL", Node::Kind::Null},    {"nULL", Node::Kind::String},   {"true", Node::Kind::Bool},
      {"False", Node::Kind::Bool},   {"yes", Node::Kind::String},    {"42", Node::Kind::Int},
      {"+42", Node::Kind::Int},      {"-0", Node::Kind::Int},        {"0", Node::Kind::Int},
      {"0200", Node::Kind::String},  {"0x1F4", Node::Kind::Int},     {"0o17", Node::Kind::Int},
      {"0b101", Node::Kind::Int},    {"0x", Node::Kind::String},     {"1.5", Node::Kind::Float},
      {"1e3", Node::Kind::Float},    {"-.inf", Node::Kind::Float},   {".NaN", Node::Kind::Float},
      {".", Node::Kind::String},     {"1e", Node::Kind::String},     {"18446744073709551615", Node::Kind::UInt},
      {"18446744073709551616", Node::Kind::Float}, {"-9223372036854775808", Node::Kind::Int},
      {"1_000", Node::Kind::String}, {"abc", Node::Kind::String},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_scalar_kind(c.text), c.kind) << c.text;
}

TEST(YamlRead, TellsEmptyValuesFromNullWordsAndQuotedTexts) {
  // The seven entries are a, null, b, c, d, ~ and e, in that order, and they are indexed as `e[0]`
  // to `e[6]` below.
  const std::string yaml = "a:\nnull: 1\nb: ~\nc: 'null'\nd: null\n~: x\ne: |\n  lit\n";
  auto read = read_yaml(yaml);
  ASSERT_FALSE(read.error) << read.error->message;
  const auto& e = read.root->entries;
  ASSERT_EQ(e.size(), 7u);
  EXPECT_EQ(e[0].second->style, Node::Style::Empty);
  EXPECT_EQ(e[1].first->style, Node::Style::Plain);
  EXPECT_EQ(e[1].first->text, "null");
  EXPECT_EQ(e[2].second->text, "~");
  EXPECT_EQ(e[3].second->kind, Node::Kind::String);
  EXPECT_EQ(e[4].second->kind, Node::Kind::Null);
  EXPECT_EQ(e[4].second->text, "null");
  EXPECT_EQ(e[5].first->text, "~");
  // A literal block scalar is reported with the Quoted style, and its text keeps the final line
  // feed.
  EXPECT_EQ(e[6].second->style, Node::Style::Quoted);
  EXPECT_EQ(e[6].second->text, "lit\n");
  EXPECT_EQ(e[1].second->mark.line, 2);
  EXPECT_EQ(e[1].second->mark.column, 7);
}

TEST(YamlRead, RefusesWhatWouldExhaustMemoryOrStack) {
  // A thousand nested flow sequences are more nesting than the reader accepts.
  std::string deep(1000, '[');
  auto read = read_yaml(deep);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->message, "recursion limit exceeded");

  // Each level doubles the expanded size: 2^30 nodes if aliases were copied.
  std::string laughs = "a0: &a0 [x, x]\n";
  for (int i = 1; i < 30; ++i) {
    laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + ", *a" +
              std::to_string(i - 1) + "]\n";
  }
  read = read_yaml(laughs);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->message, "repetition limit exceeded");

  // An anchor whose own value refers back to it, and an alias that names no anchor, both give an
  // error.
  EXPECT_TRUE(read_yaml("a: &x [*x]\n").error);
  EXPECT_TRUE(read_yaml("a: *nothing\n").error);
}

TEST(YamlRead, DocumentsAndSyntaxErrors) {
  // Empty text and text that holds only a comment give no root; the test does not check for an
  // error.
  EXPECT_FALSE(read_yaml("").root);
  EXPECT_FALSE(read_yaml("# only a comment\n").root);
  // A lone document marker does give a root, and it has the Empty style.
  auto marker = read_yaml("---\n");
  ASSERT_TRUE(marker.root);
  EXPECT_EQ(marker.root->style, Node::Style::Empty);
  auto two = read_yaml("a: 1\n---\nb: 2\n");
  ASSERT_TRUE(two.error);
  EXPECT_EQ(two.error->message, "deserializing from YAML containing more than one document is not supported");
  // `parse_yaml` treats empty input as an error, while `read_yaml` just returns no root.
  EXPECT_EQ(parse_yaml("", false).error(), "EOF while parsing a value");
  auto bad = parse_yaml("a: [1\n", false);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());
}

TEST(YamlRead, TextIsUtf8WhateverItsFirstBytes) {
  // The three leading bytes are dropped, so the map holds only `a`.
  EXPECT_EQ(read_value("\xEF\xBB\xBF" "a: 1\n"), Value::map().add("a", Value::of_int(1)));
  // NUL bytes at the start would otherwise make the text read as UTF-32.
  auto read = read_yaml(std::string("i\0\0\0", 4) + "x: y\n");
  // Both results are accepted: refusing the text, or reading it with the NUL bytes kept at the
  // start of the key.
  if (!read.error) {
    Value v;
    ASSERT_EQ(node_to_value(*read.root, v), nullptr);
    ASSERT_EQ(v.entries.size(), 1u);
    EXPECT_EQ(v.entries[0].key.text, std::string("i\0\0\0x", 5));
  }
}

TEST(YamlRead, EscapesGiveUtf8) {
  // Each escape in the double-quoted text becomes its UTF-8 bytes in the string value.
  EXPECT_EQ(read_value("k: \"\\N\\_\\x41\\u00e9\"\n"),
            Value::map().add("k", str("\xC2\x85\xC2\xA0" "A\xC3\xA9")));
}

TEST(YamlRead, AliasesShareTheAnchoredValue) {
  Value v = read_value("a: &x {k: [1, 2]}\nb: *x\n");
  ASSERT_EQ(v.entries.size(), 2u);
  // Both entries must hold equal values after the alias is read.
  EXPECT_EQ(v.entries[0].value, v.entries[1].value);
}

TEST(YamlRead, DuplicateKeyInsideAStructuredValue) {
  auto root = parse_yaml("a: 1\nb: 2\na: 3\n", false);
  ASSERT_TRUE(root);
  Value out;
  // The map converts until the second `a`, which is the node returned.
  const Node* bad = node_to_value(**root, out);
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(duplicate_entry_message(*bad), "duplicate entry with key \"a\"");
  EXPECT_EQ(bad->mark.line, 3);
}

TEST(YamlRead, RepeatedKeysAreFoundInSmallAndLargeMappings) {
  // `repeated_key` must find the same node that `node_to_value` stops at. `line` is empty when no
  // key may repeat.
  const auto check = [](const std::string& yaml, std::optional<int> line) {
    auto root = parse_yaml(yaml, false);
    ASSERT_TRUE(root) << yaml;
    Value out;
    const Node* bad = node_to_value(**root, out);
    EXPECT_EQ(repeated_key(**root), bad) << yaml;
    if (!line) {
      EXPECT_EQ(bad, nullptr) << yaml;
      return;
    }
    ASSERT_NE(bad, nullptr) << yaml;
    EXPECT_EQ(bad->mark.line, *line) << yaml;
  };
  std::string large;
  for (int i = 0; i < 30; ++i) large += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  check(large, std::nullopt);
  check(large + "k3: again\n", 31);
  // A quoted `'1'` is a string and the plain `1` is an integer, so the keys differ. `0x1` reads as
  // the same integer as `1`, so it repeats.
  check("1: a\n'1': b\n", std::nullopt);
  check("1: a\n0x1: b\n", 2);
  check("[1, 2]: a\n[1, 3]: b\n[1, 2]: c\n", 3);
  check(large + "[1, 2]: a\n[1, 3]: b\n[1, 2]: c\n", 33);
  // Two NaN spellings count as the same key, even though NaN never equals itself as a float.
  check(".nan: a\n.NaN: b\n", 2);
  check("!t a: 1\na: 2\n!t a: 3\n", 3);
}

TEST(YamlWrite, LayoutOfMapsSequencesAndEmptyValues) {
  Value item1 = Value::map();
  item1.add("name", str("avatar")).add("value", str("/tmp/avatar.jpg"));
  Value item2 = Value::map();
  item2.add("name", str("note"));
  Value nested = Value::seq({Value::seq({str("a"), str("b")}), Value::map(), Value::seq()});
  Value root = Value::map();
  root.add("form_data", Value::seq({item1, item2}))
      .add("headers", Value::map())
      .add("list", Value::seq())
      .add("body", Value::null())
      .add("nested", nested)
      .add("deep", Value::map().add("x", Value::map().add("z", Value::seq({Value::of_int(1)}))));
  // Sequence items under a map key start at the key's own column, and a nested sequence starts on
  // the same line as `- - `. An empty map is written `{}`, an empty sequence `[]` and null as
  // `null`.
  EXPECT_EQ(write_yaml(root),
            "form_data:\n"
            "- name: avatar\n"
            "  value: /tmp/avatar.jpg\n"
            "- name: note\n"
            "headers: {}\n"
            "list: []\n"
            "body: null\n"
            "nested:\n"
            "- - a\n"
            "  - b\n"
            "- {}\n"
            "- []\n"
            "deep:\n"
            "  x:\n"
            "    z:\n"
            "    - 1\n");
  EXPECT_EQ(read_value(write_yaml(root)), root);
}

TEST(YamlWrite, QuotesTextsThatReadAsAnotherType) {
  struct Case { const char* text; const char* written; };
  // Texts that would read as null, bool, a number or some other type get single quotes, and an
  // inner single quote is doubled. Tab, bell and CR switch to double quotes with escapes. An
  // apostrophe inside a word, or a UTF-8 letter, stays plain.
  const Case cases[] = {
      {"", "''"},          {"~", "'~'"},         {"null", "'null'"},   {"true", "'true'"},
      {"false", "'false'"}, {"123", "'123'"},    {"1.5", "'1.5'"},     {".inf", "'.inf'"},
      {"-4", "'-4'"},       {"1e3", "'1e3'"},    {"0200", "'0200'"},   {"yes", "'yes'"},
      {"plain text", "plain text"}, {"it's", "it's"}, {"'q'", "'''q'''"}, {"#x", "'#x'"},
      {"a: b", "'a: b'"},   {"a #b", "'a #b'"}, {" lead", "' lead'"},  {"trail ", "'trail '"},
      {"!bang", "'!bang'"}, {"caf\xC3\xA9", "caf\xC3\xA9"}, {"tab\there", "\"tab\\there\""},
      {"bell\x07", "\"bell\\x07\""}, {"cr\r", "\"cr\\r\""},
  };
  for (const auto& c : cases) {
    Value root = Value::map().add("k", str(c.text));
    EXPECT_EQ(write_yaml(root), std::string("k: ") + c.written + "\n") << c.text;
    EXPECT_EQ(read_value(write_yaml(root)), root) << c.text;
  }
}

TEST(YamlWrite, LiteralBlocksKeepLineFeedsExact) {
  struct Case { const char* text; const char* written; };
  // The chomping indicator follows the trailing line feeds: none gives `|-`, one gives `|`, and
  // more give `|+`. Text that starts with a space or a line feed gets an explicit indent of 2. A
  // CR forces a double-quoted scalar.
  const Case cases[] = {
      {"a\nb", "k: |-\n  a\n  b\n"},
      {"a\nb\n", "k: |\n  a\n  b\n"},
      {"a\nb\n\n", "k: |+\n  a\n  b\n\n"},
      {"  indented\nx", "k: |2-\n    indented\n  x\n"},
      {"\nafter", "k: |2-\n\n  after\n"},
      {"a\n\nb\n", "k: |\n  a\n\n  b\n"},
      {"\n", "k: |+\n\n"},
      {"\n\n", "k: |+\n\n\n"},
      {"\tx\ny", "k: |2-\n  \tx\n  y\n"},
      {"x\r\ny", "k: \"x\\r\\ny\"\n"},
  };
  for (const auto& c : cases) {
    Value root = Value::map().add("k", str(c.text));
    EXPECT_EQ(write_yaml(root), c.written) << c.text;
    EXPECT_EQ(read_value(write_yaml(root)), root) << c.text;
  }
  Value in_list = Value::map().add("k", Value::seq({str("one\ntwo\n"), str(" x\ny")}));
  // Inside a sequence the block body is indented two spaces under `- `. The text ` x` keeps its
  // own space as a third column.
  EXPECT_EQ(write_yaml(in_list), "k:\n- |\n  one\n  two\n- |2-\n   x\n  y\n");
  EXPECT_EQ(read_value(write_yaml(in_list)), in_list);
}

TEST(YamlWrite, ScalarsOfEveryType) {
  Value root = Value::map()
                   .add("i", Value::of_int(-5))
                   .add("u", Value::of_uint(18446744073709551615ull))
                   .add("f", Value::of_float(2.0))
                   .add("g", Value::of_float(0.1))
                   .add("b", Value::of_bool(true))
                   .add("t", Value::tagged("!point", Value::map().add("x", Value::of_int(1))));
  Value odd_keys = Value::map();
  // The keys are an integer, a null, a sequence, a 1500-character string and a map. They need only
  // read back equal, not match a set layout.
  odd_keys.entries.push_back({Value::of_int(1), str("one")});
  odd_keys.entries.push_back({Value::null(), str("none")});
  odd_keys.entries.push_back({Value::seq({str("a")}), str("seq key")});
  odd_keys.entries.push_back({str(std::string(1500, 'k')), str("long key")});
  odd_keys.entries.push_back({Value::map().add("a", Value::of_int(1)), Value::map().add("b", Value::of_int(2))});
  root.add("odd", odd_keys);
  const std::string yaml = write_yaml(root);
  // Only the text before `odd:` is compared exactly. `2.0` keeps its `.0` so it reads back as a
  // Float, and the tagged map puts its entries on the lines after the tag.
  EXPECT_EQ(yaml.substr(0, yaml.find("odd:")),
            "i: -5\nu: 18446744073709551615\nf: 2.0\ng: 0.1\nb: true\nt: !point\n  x: 1\n");
  EXPECT_EQ(read_value(yaml), root) << yaml;
}

// A tag holding characters a tag cannot carry as they are is written with %XX and reads back.
TEST(YamlWrite, TagsReadBackWhateverTheyHold) {
  struct Case {
    const char* tag;
    const char* written;
  };
  // A leading `!` is kept and later characters outside the tag set are written as %XX, `%` itself
  // included. A tag that does not start with `!` is written in the `!<...>` form.
  const Case cases[] = {
      {"!point", "!point 1\n"},
      {"!esxname:\"xxx", "!esxname:%22xxx 1\n"},
      {"!a b", "!a%20b 1\n"},
      {"!x!y,{z}", "!x%21y%2C%7Bz%7D 1\n"},
      {"!100%", "!100%25 1\n"},
      {"!exname:#smin", "!exname:%23smin 1\n"},
      {"tag:example.com,2000:a b", "!<tag:example.com,2000:a%20b> 1\n"},
      {"!\xC3\xA9", "!%C3%A9 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const Value v = Value::tagged(c.tag, Value::of_int(1));
    EXPECT_EQ(write_yaml(v), c.written);
    EXPECT_EQ(read_value(write_yaml(v)), v);
  }
}

TEST(YamlWrite, InvalidUtf8IsWrittenAsReplacement) {
  Value root = Value::map().add("k", str("a\xFF" "b"));
  // The invalid byte becomes the UTF-8 replacement character. There is no read-back check, because
  // the text has changed.
  EXPECT_EQ(write_yaml(root), "k: a\xEF\xBF\xBD" "b\n");
}

// Every generated text, as a key and as a value, at several depths, reads back unchanged.
TEST(YamlWrite, RoundTripOfGeneratedTexts) {
  const std::vector<std::string> atoms = {
      "a", " ", "\n", "\t", "#", ": ", ":", "-", "- ", "'", "\"", "\\", "{", "}", "[", "]", ",", "!", "&", "*",
      "?", "|", ">", "%", "@", "`", "~", "null", "true", "0", "1.5", "0x1", "\xC3\xA9", "\xE2\x80\xA8",
      "\xC2\x85", "\xEF\xBB\xBF", "\r", "\x01", "\x7F", "---", "...", "e", ".", "\xF0\x9F\x98\x80", "  ", "\n\n",
  };
  // A fixed seed makes every run produce the same 5000 texts.
  std::mt19937 rng(12345);
  for (int round = 0; round < 5000; ++round) {
    std::string s;
    // From 0 to 8 atoms, so the empty text is among the inputs.
    const int parts = static_cast<int>(rng() % 9);
    for (int i = 0; i < parts; ++i) s += atoms[rng() % atoms.size()];
    Value root = Value::map();
    root.add("v", str(s));
    // The same text is also used as a key, and it is placed inside a sequence, a map and a nested
    // sequence, which puts it at different indents.
    root.add(s, Value::seq({str(s), Value::map().add(s, str(s)), Value::seq({str(s)})}));
    const std::string yaml = write_yaml(root);
    auto parsed = parse_yaml(yaml, false);
    ASSERT_TRUE(parsed) << "text: [" << s << "]\n" << yaml << "\n" << parsed.error();
    Value back;
    ASSERT_EQ(node_to_value(**parsed, back), nullptr) << yaml;
    if (s == "v") continue;  // the two keys collide: nothing to compare
    ASSERT_EQ(back, root) << "text: [" << s << "]\n" << yaml;
  }
}

}  // namespace
}  // namespace korvane::text
