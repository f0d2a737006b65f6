/*
 * Tests resolve_depth, resolve_map and VarScopes::lookup. resolve_depth expands the {{name}}
 * references in one text, given four scopes, a secret store and the current nesting depth;
 * top-level calls pass depth 0. The cases fix the rules for trimming, exact-case names, error
 * codes and messages, the nesting limit, scope order, secrets, sync credentials that are refused
 * before the store is read, and bounds on reference count and text size. CountingSecrets counts
 * every store read. The expect helper checks either the expanded text or an error's code and
 * message with no detail.
 */
#include "vars/resolve.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "text_formats.hpp"

namespace korvane::vars::resolve {
namespace {

using model::VariableValue;
using model::Variables;
using scope::VarScopes;

// Shorthands for a plain value and for a value that names a secret key.
const VariableValue P(const char* text) { return VariableValue::plain(text); }
const VariableValue S(const char* key) { return VariableValue::secret(key); }

// A store that answers from a fixed map and counts the questions it was asked.
class CountingSecrets : public secrets::SecretStore {
 public:
  // Key "broken" returns a store error with a detail, so the test can check that errors pass
  // through unchanged. Every other key is answered from the map or as absent. asked is mutable
  // because get is const.
  explicit CountingSecrets(std::map<std::string, std::string> values = {}) : values_(std::move(values)) {}
  std::expected<std::optional<std::string>, AppError> get(std::string_view key) const override {
    ++asked;
    if (key == "broken") return std::unexpected(AppError::with_detail("keychain_error", "cannot read keychain key 'broken'", "bus gone"));
    auto found = values_.find(std::string(key));
    return found == values_.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  // Writes are accepted and discarded.
  std::expected<void, AppError> set(std::string_view, std::string_view) const override { return {}; }
  mutable int asked = 0;

 private:
  std::map<std::string, std::string> values_;
};

// Links the variables so that each one refers to the next. chain(2, "end") gives x1 = "{{x2}}", x2
// = "{{x3}}" and x3 = "end", so looking up x1 nests through every link.
Variables chain(int links, const char* last) {
  Variables vars;
  for (int i = 1; i <= links; ++i) vars["x" + std::to_string(i)] = VariableValue::plain("{{x" + std::to_string(i + 1) + "}}");
  vars["x" + std::to_string(links + 1)] = VariableValue::plain(last);
  return vars;
}

struct Outcome {
  const char* text = nullptr;  // the expansion, or
  const char* code = nullptr;  // the error's code and message
  const char* message = nullptr;
};

void expect(const std::expected<std::string, AppError>& got, const Outcome& want) {
  if (want.text != nullptr) {
    ASSERT_TRUE(got) << got.error().debug();
    EXPECT_EQ(*got, want.text);
  } else {
    // Any expected error must carry no detail, unlike the errors passed through from the store.
    ASSERT_FALSE(got) << "expanded to " << *got;
    EXPECT_EQ(got.error().code, want.code);
    EXPECT_EQ(got.error().message, want.message);
    EXPECT_FALSE(got.error().detail.has_value());
  }
}

// The same message covers a real cycle and nesting that is too deep, since both end at the same
// depth limit.
constexpr const char* kCycle = "variables reference each other in a cycle (or nest deeper than 8 levels)";
constexpr const char* kUnclosed = "placeholder '{{' without closing '}}'";

TEST(ResolveDepth, ExpandsReferencesAsWritten) {
  const Variables vars = {
      {"a", P("A")},        {"token", P("T")},        {"Token", P("t2")},   {"b", P("1")},
      {"ref", P("{{b}}")},  {"self", P("{{self}}")},  {"loop1", P("{{loop2}}")}, {"loop2", P("x{{loop1}}")},
      {"badinner", P("x {{b")}, {"missinginner", P("<{{nope}}>")}, {"key", S("api-key")}, {"nokey", S("absent")},
      {"braces", P("<{{curly}}>")}, {"curly", S("curly-secret")},
      {"empty", P("")}, {"$GUID", P("scope wins for other capitals")}, {"$guid", P("never used")},
  };
  struct Case {
    const char* name;
    const char* text;
    Outcome want;
  };
  // The scanner takes the name up to the first "}}" after "{{" and trims spaces, including Unicode
  // ones. So "{{{a}}" names "{a", "{{a}}}" leaves a literal '}', and "{{a{{b}}" names "a{{b". A
  // lone "}}" is plain text, but an unclosed "{{" fails. Failures are reported left to right. A
  // secret and an expanded nested value are inserted literally and not scanned again. "$GUID" is
  // no dynamic name, so the scope answers for it.
  const Case cases[] = {
      {"no reference", "plain text", {"plain text"}},
      {"lone closing", "a }} b", {"a }} b"}},
      {"empty text", "", {""}},
      {"spaces trimmed", "{{ token }}|{{token}}|{{\ttoken\n}}", {"T|T|T"}},
      {"unicode spaces trimmed", "{{\u00a0token\u3000}}", {"T"}},
      {"case matters", "{{Token}}", {"t2"}},
      {"extra closing brace", "{{a}}}", {"A}"}},
      {"opening brace in name", "{{{a}}", {nullptr, "var_not_found", "variable '{a' is not defined"}},
      {"no nesting in names", "{{a{{b}}", {nullptr, "var_not_found", "variable 'a{{b' is not defined"}},
      {"empty name", "{{}}", {nullptr, "var_not_found", "variable '' is not defined"}},
      {"blank name", "{{  }}", {nullptr, "var_not_found", "variable '' is not defined"}},
      {"unclosed after a good one", "x {{a}} {{b", {nullptr, "var_unclosed", kUnclosed}},
      {"unclosed alone", "{{", {nullptr, "var_unclosed", kUnclosed}},
      {"closing before opening", "}}{{a", {nullptr, "var_unclosed", kUnclosed}},
      {"first failure wins", "{{nope}} {{", {nullptr, "var_not_found", "variable 'nope' is not defined"}},
      {"nested value", "[{{ref}}]", {"[1]"}},
      {"self reference", "{{self}}", {nullptr, "var_cycle", kCycle}},
      {"loop through two", "{{loop1}}", {nullptr, "var_cycle", kCycle}},
      {"unclosed inside a value", "{{badinner}}", {nullptr, "var_unclosed", kUnclosed}},
      {"missing inside a value", "{{missinginner}}", {nullptr, "var_not_found", "variable 'nope' is not defined"}},
      {"nested result not rescanned", "{{braces}}", {"<{{b}}>"}},
      {"secret", "Bearer {{key}}", {"Bearer k-123"}},
      {"secret with braces stays literal", "{{curly}}", {"{{b}}"}},
      {"missing secret names the key", "{{nokey}}", {nullptr, "secret_not_found", "no secret stored for 'absent'"}},
      {"empty value", "<{{empty}}>", {"<>"}},
      {"other capitals are no dynamic name", "{{$GUID}}", {"scope wins for other capitals"}},
  };
  // Holds the two secrets the cases refer to. The "absent" key is missing on purpose.
  CountingSecrets secrets({{"api-key", "k-123"}, {"curly-secret", "{{b}}"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect(resolve_depth(c.text, VarScopes{&vars, nullptr, nullptr, nullptr}, secrets, 0), c.want);
  }
}

TEST(ResolveDepth, DynamicNamesWinOverScopes) {
  const Variables vars = {{"$guid", P("never used")}, {"$randomInt", P("never used")}};
  CountingSecrets secrets;
  // Every scope defines "$guid", but each reference still gets its own generated UUID: 36
  // characters, a dash and 36 more make 73.
  auto got = resolve_depth("{{$guid}}-{{ $guid }}", VarScopes{&vars, &vars, &vars, &vars}, secrets, 0);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 73u) << *got;
  EXPECT_TRUE(is_uuid_v4(got->substr(0, 36))) << *got;
  EXPECT_EQ((*got)[36], '-');
  EXPECT_TRUE(is_uuid_v4(got->substr(37))) << *got;
  EXPECT_NE(got->substr(0, 36), got->substr(37));
}

TEST(ResolveDepth, NestsEightPlainValuesAndNoMore) {
  CountingSecrets secrets;
  const Variables eight = chain(8, "end");
  // A chain of eight links expands; a chain of nine fails as a cycle.
  expect(resolve_depth("<{{x1}}>", VarScopes{&eight}, secrets, 0), {"<end>"});
  const Variables nine = chain(9, "end");
  expect(resolve_depth("<{{x1}}>", VarScopes{&nine}, secrets, 0), {nullptr, "var_cycle", kCycle});
  // The depth is checked before the text is looked at.
  expect(resolve_depth("no refs", VarScopes{}, secrets, 8), {"no refs"});
  expect(resolve_depth("no refs", VarScopes{}, secrets, 9), {nullptr, "var_cycle", kCycle});
  // The depth check comes before scanning, so the cycle error wins over the unclosed placeholder.
  expect(resolve_depth("{{", VarScopes{}, secrets, 9), {nullptr, "var_cycle", kCycle});
}

TEST(ResolveDepth, SearchesScopesInOrder) {
  const Variables runtime = {{"a", P("runtime")}};
  const Variables environment = {{"a", P("environment")}, {"b", P("environment")}};
  const Variables collection = {{"a", P("collection")}, {"b", P("collection")}, {"c", P("collection")}};
  const Variables globals = {{"a", P("globals")}, {"b", P("globals")}, {"c", P("globals")}, {"d", P("globals")}};
  CountingSecrets secrets;
  // The first scope that holds a name wins, in the order runtime, environment, collection,
  // globals. A null scope is skipped.
  expect(resolve_depth("{{a}} {{b}} {{c}} {{d}}", VarScopes{&runtime, &environment, &collection, &globals}, secrets, 0),
         {"runtime environment collection globals"});
  expect(resolve_depth("{{a}} {{b}} {{c}}", VarScopes{&runtime, nullptr, &collection, &globals}, secrets, 0),
         {"runtime collection collection"});
  const Variables empty;
  expect(resolve_depth("{{b}}", VarScopes{&empty, nullptr, nullptr, &globals}, secrets, 0), {"globals"});
  // A nested value is looked up in all scopes again, from the top.
  const Variables top = {{"x", P("{{d}}")}};
  // "d" is defined in no scope given here, so the nested reference fails with the name of the
  // inner variable.
  expect(resolve_depth("{{x}}", VarScopes{nullptr, nullptr, &top, &runtime}, secrets, 0),
         {nullptr, "var_not_found", "variable 'd' is not defined"});
}

TEST(ResolveDepth, PassesStoreErrorsThroughAndRefusesSyncCredentials) {
  const Variables vars = {{"broken", S("broken")},
                          {"sync", S("korvane/sync/bucket/AKIA")},
                          {"inner", P("x{{sync}}")}};
  // The store really holds the sync key, so the refusal comes from the key's prefix and not from a
  // missing entry.
  CountingSecrets secrets(std::map<std::string, std::string>{{"korvane/sync/bucket/AKIA", "must never leave"}});
  auto broken = resolve_depth("{{broken}}", VarScopes{&vars}, secrets, 0);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), AppError::with_detail("keychain_error", "cannot read keychain key 'broken'", "bus gone"));

  // The broken read above was counted, so the counter is reset before the sync cases.
  secrets.asked = 0;
  // The refusal also applies when the sync secret is reached through a nested plain value.
  for (const char* text : {"{{sync}}", "{{inner}}"}) {
    auto got = resolve_depth(text, VarScopes{nullptr, &vars}, secrets, 0);
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error(), secrets::sync_credential_refused("korvane/sync/bucket/AKIA"));
  }
  EXPECT_EQ(secrets.asked, 0) << "a sync credential must not even be read";
}

TEST(ResolveDepth, EndsTextMultiplyingChains) {
  CountingSecrets secrets;
  auto started = std::chrono::steady_clock::now();
  // Ten references per level over eight levels would be 10^8 lookups.
  Variables wide;
  // Each level w1 to w8 refers ten times to the next, with an empty w9 at the end. Expansion must
  // stop once more than 100000 references are counted, not after the 10^8 lookups of a full walk.
  for (int i = 1; i <= 8; ++i) {
    std::string value;
    for (int k = 0; k < 10; ++k) value += "{{w" + std::to_string(i + 1) + "}}";
    wide["w" + std::to_string(i)] = VariableValue::plain(value);
  }
  wide["w9"] = P("");
  expect(resolve_depth("{{w1}}", VarScopes{&wide}, secrets, 0),
         {nullptr, "var_too_large", "variables expand to more than 100000 references"});

  // A few references to a large value multiply it past the text bound.
  Variables big = {{"blob", VariableValue::plain(std::string(1 << 20, 'x'))}};
  std::string hundred;
  // A hundred copies of a 1 MiB value would make 100 MiB, past the 64 MiB text bound.
  for (int k = 0; k < 100; ++k) hundred += "{{blob}}";
  big["many"] = VariableValue::plain(hundred);
  expect(resolve_depth("{{many}}", VarScopes{&big}, secrets, 0),
         {nullptr, "var_too_large", "variables expand to more than 64 MiB of text"});
  // A loose time limit shows that both bounds stop the work early, instead of building the text
  // first.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

  // Ordinary heavy use stays well inside: 10 000 references, or megabytes of text.
  std::string many_refs;
  for (int k = 0; k < 10000; ++k) many_refs += "{{a}}";
  const Variables small = {{"a", P("1")}};
  auto got = resolve_depth(many_refs, VarScopes{&small}, secrets, 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::string(10000, '1'));
  // Four copies of 1 MiB, 4 MiB in all, stay well inside the text bound.
  got = resolve_depth("{{blob}}{{blob}}{{blob}}{{blob}}", VarScopes{&big}, secrets, 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), std::size_t{4} << 20);
}

TEST(ResolveMap, ExpandsValuesInKeyOrderAndKeepsKeys) {
  const Variables vars = {{"v", P("1")}};
  CountingSecrets secrets;
  auto empty = resolve_map({}, VarScopes{&vars}, secrets);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Keys are kept literal and only values are expanded.
  auto got = resolve_map({{"X-{{v}}", "{{v}}"}, {"a", "{{ v }}!"}}, VarScopes{&vars}, secrets);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (text::TextMap{{"X-{{v}}", "1"}, {"a", "1!"}}));

  // Values are expanded in key order, "a" before "b", so 'first' is reported even though it is
  // written second.
  auto failed = resolve_map({{"b", "{{second}}"}, {"a", "{{first}}"}}, VarScopes{&vars}, secrets);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "variable 'first' is not defined");
}

TEST(VarScopes, LookupIsExactAndSkipsAbsentMaps) {
  // The empty name is an ordinary key here.
  const Variables collection = {{"name", P("c")}, {"", P("empty name")}};
  const Variables globals = {{"name", P("g")}, {"other", S("k")}};
  // Collection comes before globals, so "name" gives "c". Names match exactly, with no case
  // folding or trimming. A VarScopes with no maps finds nothing.
  const VarScopes scopes{nullptr, nullptr, &collection, &globals};
  ASSERT_NE(scopes.lookup("name"), nullptr);
  EXPECT_EQ(*scopes.lookup("name"), P("c"));
  EXPECT_EQ(*scopes.lookup("other"), S("k"));
  EXPECT_EQ(*scopes.lookup(""), P("empty name"));
  EXPECT_EQ(scopes.lookup("Name"), nullptr);
  EXPECT_EQ(scopes.lookup("name "), nullptr);
  EXPECT_EQ(VarScopes{}.lookup("name"), nullptr);
}

}  // namespace
}  // namespace korvane::vars::resolve
