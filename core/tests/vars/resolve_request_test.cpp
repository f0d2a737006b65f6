/*
 * Tests resolve_request and resolve_value. resolve_request turns a stored Request into a
 * ResolvedRequest by expanding {{name}} references through VarScopes and a secret store.
 * resolve_value does the same over nested Values. The fixture provides one collection scope and an
 * in-memory store, and its resolve helper fails the test on an error. The tests cover which fields
 * are expanded and which are kept literal, every auth kind, urlencoded bodies cut into form parts,
 * the order in which failures are reported, and a size bound over the whole request.
 */
#include "model/resolve.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace korvane::model::resolve {
namespace {

using text::ValueEntry;
using vars::scope::VarScopes;

Value str(const char* s) { return Value::of_string(s); }

// Builds a map Value whose entries keep the order in which they are given.
Value mapping(std::vector<std::pair<Value, Value>> entries) {
  std::vector<ValueEntry> out;
  for (auto& [k, v] : entries) out.push_back(ValueEntry{std::move(k), std::move(v)});
  return Value::map(std::move(out));
}

class ResolveRequest : public ::testing::Test {
 protected:
  // "x" holds '&', '=' and a newline, so it shows whether a body is cut before or after expansion.
  // "host" nests a reference to "scheme". "token" names a secret key rather than a text. "ok" is
  // the value that a step gets once it is fixed.
  Variables collection = {
      {"id", VariableValue::plain("42")},
      {"tenant", VariableValue::plain("acme")},
      {"x", VariableValue::plain("1&b=2\nc=3")},
      {"field", VariableValue::plain("name")},
      {"a", VariableValue::plain("x")},
      {"b", VariableValue::plain("x")},
      {"user", VariableValue::plain("ann")},
      {"token", VariableValue::secret("api-token")},
      {"host", VariableValue::plain("{{scheme}}://example.test")},
      {"scheme", VariableValue::plain("https")},
      {"ok", VariableValue::plain("fine")},
  };
  // The store answers "api-token" with "s3cret", so {{token}} expands to "s3cret".
  std::unique_ptr<vars::secrets::MemorySecrets> secrets = vars::secrets::MemorySecrets::with({{"api-token", "s3cret"}});
  // Only the collection slot is filled, which is the third of runtime, environment, collection and
  // globals.
  VarScopes scopes{nullptr, nullptr, &collection, nullptr};

  static Request request() {
    Request r;
    r.name = "Get {{id}}";
    r.method = Method::POST;
    r.url = "{{host}}/items/{{id}}";
    return r;
  }

  ResolvedRequest resolve(const Request& r) {
    auto got = resolve_request(r, scopes, *secrets);
    EXPECT_TRUE(got) << got.error().debug();
    // An empty ResolvedRequest on failure lets the remaining expectations run and report, instead
    // of dereferencing an error.
    return got ? *got : ResolvedRequest{};
  }
};

TEST_F(ResolveRequest, ExpandsValuesAndKeepsNames) {
  Request r = request();
  // Notes, capture and the pre-request script refer to an undefined name, yet resolution must
  // succeed, so these fields are not expanded.
  r.notes = "{{not used}}";
  r.headers = {{"X-{{tenant}}", "{{tenant}}"}, {"Accept", "*/*"}};
  r.params = {{"q-{{id}}", "{{ id }}"}};
  r.auth = Auth{Auth::Bearer{"{{token}}"}};
  r.body = str("id={{id}}");
  r.capture = {{"v", "{{nope}}"}};
  r.script.pre_request = "{{nope}}";

  const ResolvedRequest got = resolve(r);
  EXPECT_EQ(got.name, "Get {{id}}");
  EXPECT_EQ(got.method, Method::POST);
  EXPECT_EQ(got.url, "https://example.test/items/42");
  // Header names, like param names and the request name, stay literal; only the values are
  // expanded.
  EXPECT_EQ(got.headers, (TextMap{{"Accept", "*/*"}, {"X-{{tenant}}", "acme"}}));
  EXPECT_EQ(got.params, (TextMap{{"q-{{id}}", "42"}}));
  ASSERT_TRUE(got.auth);
  // Only the auth kinds are compared, after {{token}} has been replaced by the stored secret.
  EXPECT_EQ(got.auth->kind, (Auth{Auth::Bearer{"s3cret"}}.kind));
  EXPECT_EQ(got.body, str("id=42"));
  EXPECT_EQ(got.body_mode, BodyMode::Auto);
  EXPECT_TRUE(got.form_data.empty());
  // The stored request is left as it was.
  EXPECT_EQ(r.url, "{{host}}/items/{{id}}");
}

TEST_F(ResolveRequest, ExpandsEveryAuthKindAndKeepsTheKeyLocation) {
  struct Case {
    const char* name;
    Auth in;
    Auth want;
  };
  const Case cases[] = {
      {"basic", Auth{Auth::Basic{"{{user}}", "{{token}}"}}, Auth{Auth::Basic{"ann", "s3cret"}}},
      {"bearer", Auth{Auth::Bearer{"t-{{id}}"}}, Auth{Auth::Bearer{"t-42"}}},
      {"api key in query", Auth{Auth::ApiKey{"k-{{tenant}}", "{{token}}", ApiKeyLocation::Query}},
       Auth{Auth::ApiKey{"k-acme", "s3cret", ApiKeyLocation::Query}}},
      {"api key in header", Auth{Auth::ApiKey{"X-Key", "{{id}}", ApiKeyLocation::Header}},
       Auth{Auth::ApiKey{"X-Key", "42", ApiKeyLocation::Header}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = request();
    r.auth = c.in;
    EXPECT_EQ(resolve(r).auth, c.want);
  }
  // A request with no auth resolves to no auth.
  EXPECT_EQ(resolve(request()).auth, std::nullopt);
}

TEST_F(ResolveRequest, UrlencodedBodiesBecomeTextPartsCutBeforeExpansion) {
  struct Case {
    const char* name;
    std::optional<Value> body;
    std::vector<FormDataPart> want;
  };
  // The body text is cut at '&' and '=' before expansion. This is why the expanded "1&b=2\nc=3"
  // stays one value, and why "k" with no '=' becomes a part with an empty value. A mapping body
  // gives one text part per entry, with the number 7 written as "7". A number, a sequence or a
  // missing body gives no parts. In every case the resolved body is cleared.
  const Case cases[] = {
      {"text body", str("a={{x}}"), {{"a", "1&b=2\nc=3", FormDataKind::Text, std::nullopt}}},
      {"names expanded too", str("{{field}}={{id}}&k"),
       {{"name", "42", FormDataKind::Text, std::nullopt}, {"k", "", FormDataKind::Text, std::nullopt}}},
      {"mapping body", mapping({{str("{{field}}"), str("{{id}}")}, {str("n"), Value::of_int(7)}}),
       {{"name", "42", FormDataKind::Text, std::nullopt}, {"n", "7", FormDataKind::Text, std::nullopt}}},
      {"number body", Value::of_int(5), {}},
      {"sequence body", Value::seq({str("a=1")}), {}},
      {"no body", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = request();
    r.body_mode = BodyMode::Urlencoded;
    r.body = c.body;
    // The request's own parts are not used in this mode, and not expanded either.
    r.form_data = {{"{{undefined}}", "v", FormDataKind::Text, std::nullopt}};
    const ResolvedRequest got = resolve(r);
    EXPECT_EQ(got.body, std::nullopt);
    EXPECT_EQ(got.body_mode, BodyMode::Urlencoded);
    EXPECT_EQ(got.form_data, c.want);
  }
}

TEST_F(ResolveRequest, ExpandsPartsAndBodyInEveryMode) {
  const std::vector<FormDataPart> parts = {
      {"file-{{id}}", "/tmp/{{tenant}}.bin", FormDataKind::File, std::string("application/{{field}}")},
      {"plain", "{{id}}", FormDataKind::Text, std::nullopt},
  };
  const std::vector<FormDataPart> want = {
      {"file-42", "/tmp/acme.bin", FormDataKind::File, std::string("application/name")},
      {"plain", "42", FormDataKind::Text, std::nullopt},
  };
  // In these modes both the request's own parts and the body are expanded, including a file part's
  // path and its content type.
  for (BodyMode mode : {BodyMode::Auto, BodyMode::Raw, BodyMode::Formdata, BodyMode::Graphql}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Request r = request();
    r.body_mode = mode;
    r.form_data = parts;
    r.body = str("{{id}}");
    const ResolvedRequest got = resolve(r);
    EXPECT_EQ(got.form_data, want);
    EXPECT_EQ(got.body, str("42"));

    // One undefined reference in a late part fails the whole resolution; no partly resolved
    // request is returned.
    r.form_data.push_back({"late", "{{undefined}}", FormDataKind::Text, std::nullopt});
    auto failed = resolve_request(r, scopes, *secrets);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), AppError::new_("var_not_found", "variable 'undefined' is not defined"));
  }
}

TEST_F(ResolveRequest, ReportsTheFirstFailureInStepOrder) {
  // Each step holds a reference to its own undefined name; fixing the steps one by one
  // from the front must move the reported name along in exactly this order.
  using Set = std::function<void(Request&, const std::string&)>;
  const std::vector<std::pair<const char*, Set>> steps = {
      {"url", [](Request& r, const std::string& t) { r.url = t; }},
      {"header A", [](Request& r, const std::string& t) { r.headers["A"] = t; }},
      {"header b", [](Request& r, const std::string& t) { r.headers["b"] = t; }},
      {"username", [](Request& r, const std::string& t) { std::get<Auth::Basic>(r.auth->kind).username = t; }},
      {"password", [](Request& r, const std::string& t) { std::get<Auth::Basic>(r.auth->kind).password = t; }},
      {"param A", [](Request& r, const std::string& t) { r.params["A"] = t; }},
      {"param b", [](Request& r, const std::string& t) { r.params["b"] = t; }},
      {"body key", [](Request& r, const std::string& t) { r.body->entries[0].key = str(t.c_str()); }},
      {"body value", [](Request& r, const std::string& t) { r.body->entries[0].value.items[0] = str(t.c_str()); }},
      {"part name", [](Request& r, const std::string& t) { r.form_data[0].name = t; }},
      {"part value", [](Request& r, const std::string& t) { r.form_data[0].value = t; }},
      {"part content type", [](Request& r, const std::string& t) { r.form_data[0].content_type = t; }},
      {"second part name", [](Request& r, const std::string& t) { r.form_data[1].name = t; }},
  };
  // For each value of first, the steps before it get "{{ok}}" and the others get a numbered
  // missing name. The error must name step first. For example, with first 3 the url and both
  // headers are fixed, so the username reports 'missing 3'. When first equals the number of steps,
  // every step is fixed and resolution must succeed. Header "A" comes before "b" because 'A' sorts
  // before 'b' in byte order.
  for (std::size_t first = 0; first <= steps.size(); ++first) {
    Request r = request();
    // An empty Basic auth lets the username and password setters reach it with std::get.
    r.auth = Auth{Auth::Basic{}};
    // A single entry whose value is a one-item sequence gives the body key and body value steps an
    // element to overwrite.
    r.body = mapping({{str("k"), Value::seq({str("v")})}});
    r.body_mode = BodyMode::Raw;
    // Two parts: the first has a content type for the content-type step, and the second is a file
    // part so that its name is checked after the whole first part.
    r.form_data = {{"p", "v", FormDataKind::Text, std::string("text/plain")}, {"q", "w", FormDataKind::File, std::nullopt}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
      steps[i].second(r, i < first ? "{{ok}}" : "{{missing " + std::to_string(i) + "}}");
    }
    auto got = resolve_request(r, scopes, *secrets);
    if (first == steps.size()) {
      EXPECT_TRUE(got) << got.error().debug();
      continue;
    }
    SCOPED_TRACE(steps[first].first);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "variable 'missing " + std::to_string(first) + "' is not defined");
  }
}

TEST_F(ResolveRequest, BoundsTheWholeRequestTogether) {
  // Each text alone stays under the bound; the request as a whole does not.
  collection["blob"] = VariableValue::plain(std::string(std::size_t{5} << 20, 'x'));
  collection["five"] = VariableValue::plain("{{blob}}{{blob}}");  // 20 MiB counted: 10 nested, 10 inserted
  Request r = request();
  // Four texts each count 20 MiB. Each passes alone, but together they make 80 MiB, which must
  // fail with var_too_large.
  r.url = "{{five}}";
  r.headers = {{"A", "{{five}}"}, {"B", "{{five}}"}, {"C", "{{five}}"}};
  auto got = resolve_request(r, scopes, *secrets);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "var_too_large");
}

TEST(ResolveValue, ExpandsTextsOfStructuresOnly) {
  const Variables vars = {{"field", VariableValue::plain("name")}, {"v", VariableValue::plain("7")},
                          {"a", VariableValue::plain("x")}, {"b", VariableValue::plain("x")}};
  vars::secrets::NoSecrets secrets;
  const VarScopes scopes{&vars};
  struct Case {
    const char* name;
    Value in;
    Value want;
  };
  // When two keys expand to the same text, the entry stays at the place of the first key but takes
  // the value of the last. Non-text keys and scalars are kept as they are. A tagged value is not
  // looked into, even when it holds an undefined reference.
  const Case cases[] = {
      {"text", str("{{v}}"), str("7")},
      {"scalars untouched", Value::seq({Value::null(), Value::of_bool(true), Value::of_int(-3), Value::of_float(1.5)}),
       Value::seq({Value::null(), Value::of_bool(true), Value::of_int(-3), Value::of_float(1.5)})},
      {"mapping keys and values",
       mapping({{str("{{field}}"), str("{{v}}")}, {str("n"), Value::of_int(1)}, {Value::of_int(2), str("{{v}}")}}),
       mapping({{str("name"), str("7")}, {str("n"), Value::of_int(1)}, {Value::of_int(2), str("7")}})},
      {"keys that meet keep the first place and the last value",
       mapping({{str("{{a}}"), str("first")}, {str("m"), str("middle")}, {str("{{b}}"), str("second")}}),
       mapping({{str("x"), str("second")}, {str("m"), str("middle")}})},
      {"nested", Value::seq({mapping({{str("k"), Value::seq({str("{{v}}")})}})}),
       Value::seq({mapping({{str("k"), Value::seq({str("7")})}})})},
      {"tagged kept as is", Value::tagged("!ref", str("{{undefined}}")), Value::tagged("!ref", str("{{undefined}}"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = resolve_value(c.in, scopes, secrets);
    ASSERT_TRUE(got) << got.error().debug();
    EXPECT_EQ(*got, c.want);
  }
  // The key is expanded before its value, so 'one' is reported and not 'two'.
  auto failed = resolve_value(mapping({{str("{{one}}"), str("{{two}}")}}), scopes, secrets);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "variable 'one' is not defined");
}

}  // namespace
}  // namespace korvane::model::resolve
