// Every record the system can hold is written to a file that reads back as the same record, and a
// second write gives the same bytes: keys and texts with quotes, control characters, line feeds and
// written lengths around YAML's 1024-character limit for implicit keys. A NUL byte, which YAML does
// not allow in a file, refuses the file with its position instead of reading as some other text.
#include <random>

#include <gtest/gtest.h>

#include "model/collection.hpp"
#include "model/load.hpp"
#include "model/store.hpp"
#include "support/temp_tree.hpp"
#include "text/yaml.hpp"

namespace korvane::model {
namespace {

std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The written form of `key` when it is written as an implicit key ("key: v"), or none when the
// writer chose the explicit "? key" form.
std::optional<std::size_t> implicit_key_length(const std::string& key) {
  const std::string yaml = text::write_yaml(text::Value::map().add(key, text::Value::of_string("v")));
  if (yaml.starts_with("?")) return std::nullopt;
  return characters(yaml) - characters(": v\n");
}

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  unsigned pick(unsigned n) { return rng_() % n; }

  // A short text of pieces that need quoting or escaping.
  std::string piece() {
    static const std::vector<std::string> atoms = {
        "a", "Z", " ", "\n", "\n\n", "'", "\"", "\\", ": ", " #", "- ", "\t", "\x01", "\x1F", "\x7F", "\r",
        "\xC2\x85", "\xE2\x80\xA8", "\xEF\xBB\xBF", "\xC3\xA9", "\xF0\x9F\x98\x80", "null", "~", "0x1F", "1e3",
        "{", "[", "!", "&", "*", "%", "@", "`", "|", ">", "?", "---", "..."};
    std::string s;
    const unsigned parts = pick(5);
    for (unsigned i = 0; i < parts; ++i) s += atoms[pick(static_cast<unsigned>(atoms.size()))];
    return s;
  }

  // Texts that hold only line feeds, texts of pieces, and long runs of one character whose written
  // length (quotes and escapes included) lands a few characters either side of 1024.
  std::string text() {
    switch (pick(6)) {
      case 0: return std::string(1 + pick(3), '\n');
      case 1:
      case 2: return piece();
      default: return around_the_limit();
    }
  }

  std::string around_the_limit() {
    // A run character and how many characters each one takes when written.
    struct Run { const char* c; int written; };
    static const Run runs[] = {{"a", 1}, {"\xC3\xA9", 1}, {"'", 2}, {"\x01", 4}, {"\"", 2}, {"\n", 2}};
    const Run run = runs[pick(std::size(runs))];
    std::string s = pick(2) ? piece() : std::string();
    const int target = 1016 + static_cast<int>(pick(17));  // 1016 … 1032 characters as written
    const int count = std::max(1, (target - 2 - static_cast<int>(characters(s))) / run.written);
    for (int i = 0; i < count; ++i) s += run.c;
    if (pick(3) == 0) s += piece();
    return s;
  }

  TextMap map() {
    TextMap m;
    const unsigned n = pick(4);
    for (unsigned i = 0; i < n; ++i) m[text()] = text();
    return m;
  }

  Variables variables() {
    Variables v;
    const unsigned n = pick(3);
    for (unsigned i = 0; i < n; ++i) v[text()] = pick(2) ? VariableValue::plain(text()) : VariableValue::secret(text());
    return v;
  }

  Value body() {
    Value v = Value::map();
    const unsigned n = pick(3);
    for (unsigned i = 0; i < n; ++i) {
      const std::string key = text();
      bool taken = false;
      for (const auto& e : v.entries) taken = taken || e.key.text == key;
      if (taken) continue;
      v.add(key, pick(2) ? Value::of_string(text()) : Value::seq({Value::of_string(text()), Value::map().add(text(), Value::of_string(text()))}));
    }
    return v;
  }

  Request request() {
    Request r;
    r.name = text();
    r.notes = text();
    r.url = text();
    r.headers = map();
    r.params = map();
    if (pick(2)) r.auth = Auth{Auth::Basic{text(), text()}};
    if (pick(2)) r.body = body();
    if (pick(2)) r.form_data.push_back({text(), text(), FormDataKind::Text, std::nullopt});
    Example e;
    e.name = text();
    e.status = 200;
    e.headers = map();
    if (pick(2)) e.body = body();
    if (pick(2)) e.when = When{map(), map()};
    r.examples.push_back(std::move(e));
    r.capture = map();
    r.script = Script{text(), text()};
    if (r.script.is_empty()) r.script = Script{};  // a blank script is not written
    return r;
  }

 private:
  std::mt19937 rng_;
};

TEST(YamlRecords, EveryGeneratedRecordReadsBackAndWritesTheSameBytes) {
  Generator g(16);
  for (int round = 0; round < 300; ++round) {
    const Request r = g.request();
    const std::string yaml = request::write_request_yaml(r);
    auto back = request::read_request_yaml(yaml);
    ASSERT_TRUE(back) << back.error() << "\n" << yaml;
    ASSERT_EQ(*back, r) << yaml;
    ASSERT_EQ(request::write_request_yaml(*back), yaml);

    CollectionMeta meta;
    meta.name = g.text();
    meta.variables = g.variables();
    const std::string meta_yaml = collection::write_meta_yaml(meta);
    auto meta_back = collection::read_meta_yaml(meta_yaml);
    ASSERT_TRUE(meta_back) << meta_back.error() << "\n" << meta_yaml;
    ASSERT_EQ(*meta_back, meta) << meta_yaml;
    ASSERT_EQ(collection::write_meta_yaml(*meta_back), meta_yaml);

    const Environment env{g.text(), g.variables()};
    const std::string env_yaml = environment::write_environment_yaml(env);
    auto env_back = environment::read_environment_yaml(env_yaml);
    ASSERT_TRUE(env_back) << env_back.error() << "\n" << env_yaml;
    ASSERT_EQ(*env_back, env) << env_yaml;
    ASSERT_EQ(environment::write_environment_yaml(*env_back), env_yaml);
  }
}

TEST(YamlRecords, TheGeneratorReachesBothSidesOfTheKeyLimit) {
  Generator g(16);
  std::size_t at_limit = 0, explicit_keys = 0;
  for (int i = 0; i < 2000; ++i) {
    const auto written = implicit_key_length(g.around_the_limit());
    if (!written) ++explicit_keys;
    else if (*written == 1024) ++at_limit;
    else EXPECT_LT(*written, 1024u);
  }
  EXPECT_GT(at_limit, 0u);
  EXPECT_GT(explicit_keys, 0u);
}

// The keys of the report: each one saved "successfully" and then made every load of its collection fail.
TEST(YamlRecords, KeysPastTheLimitSaveToALoadableCollection) {
  const std::string keys[] = {
      std::string(975, 'H') + ": " + std::string(23, '\''),
      std::string(600, '\''),
      std::string(400, '\x01'),
      std::string(1022, 'x'),
      std::string(1023, 'x') + "\n",
  };
  korvane::testing::TempTree tree;
  ASSERT_TRUE(disk::create_collection(tree.root(), "Keys"));
  Request r;
  r.name = "long keys";
  r.url = "https://example.test/";
  for (const auto& k : keys) {
    r.headers[k] = "v";
    r.params[k] = "v";
    r.capture[k] = "body.id";
  }
  r.body = Value::map().add(keys[0], Value::of_string("v"));
  Example e;
  e.name = "ok";
  e.status = 200;
  e.headers[keys[1]] = "v";
  e.when = When{{{keys[2], "v"}}, {{keys[0], "v"}}};
  r.examples.push_back(e);
  ASSERT_TRUE(disk::save_request(tree.root(), "r.yaml", r));
  Environment env{"dev", {{keys[1], VariableValue::plain("v")}}};
  ASSERT_TRUE(disk::save_environment(tree.root(), env));

  const auto loaded = disk::load_collection(tree.root());
  ASSERT_TRUE(loaded) << loaded.error().debug();
  ASSERT_EQ(loaded->requests.size(), 1u);
  EXPECT_EQ(loaded->requests[0].request, r);
  ASSERT_EQ(loaded->environments.size(), 1u);
  EXPECT_EQ(loaded->environments[0], env);
}

TEST(YamlRecords, TextsOfLineFeedsAloneAreLiteralBlocksThatKeepThem) {
  for (const std::string notes : {"\n", "\n\n", "\n\n\n"}) {
    Request r;
    r.name = "n";
    r.url = "/";
    r.notes = notes;
    const std::string yaml = request::write_request_yaml(r);
    EXPECT_NE(yaml.find("notes: |+\n" + notes), std::string::npos) << yaml;
    auto back = request::read_request_yaml(yaml);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->notes, notes);
  }
}

// YAML allows no NUL byte (nor other control character) in a file: such a file is refused with the
// position of the byte, never read as some other text that a later save would write back.
TEST(YamlRecords, ANulByteRefusesTheFileWithItsPosition) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string yaml;
    std::string message;
  };
  const std::string rest = "method: GET\nurl: /\n";
  const std::string refused = "control characters are not allowed";
  const Case cases[] = {
      {"before b in a plain scalar", "name: a\0b\n"s + rest, refused + " at line 1 column 8"},
      {"before n in a plain scalar", "name: a\0n\n"s + rest, refused + " at line 1 column 8"},
      {"in a quoted scalar", "method: GET\nname: 'a\0'\nurl: /\n"s, refused + " at line 2 column 9"},
      {"in a key", rest + "head\0ers: {}\n"s, refused + " at line 3 column 5"},
      {"in a literal block", rest + "name: |\n  one\n  t\0o\n"s, refused + " at line 5 column 4"},
      {"in a comment", rest + "# note \0\nname: x\n"s, refused + " at line 3 column 8"},
      {"after a multi-byte character", "name: \xC3\xA9\0\n"s + rest, refused + " at line 1 column 8"},
      {"after a byte-order mark", "\xEF\xBB\xBFname: \0\n"s + rest, refused + " at line 1 column 7"},
      {"alone", "\0"s, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = request::read_request_yaml(c.yaml);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.message);
  }

  // Written as the escape \0, a NUL is text like any other and survives a save.
  const auto escaped = request::read_request_yaml("name: \"a\\0b\"\n" + rest);
  ASSERT_TRUE(escaped) << escaped.error();
  EXPECT_EQ(escaped->name, "a\0b"s);
  const auto again = request::read_request_yaml(request::write_request_yaml(*escaped));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->name, "a\0b"s);

  korvane::testing::TempTree tree;
  tree.write("collection.yaml", "name: c\n");
  tree.write("a.yaml", "name: a\0b\n"s + rest);
  const auto loaded = disk::load_collection(tree.root());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), AppError::yaml(tree / "a.yaml", refused + " at line 1 column 8"));
}

}  // namespace
}  // namespace korvane::model
