// Insomnia v4 and v5 exports.
#include <gtest/gtest.h>

#include "import/insomnia.hpp"
#include "import/support.hpp"
#include "text/decode.hpp"
#include "text/yaml.hpp"

namespace korvane::import::insomnia {
namespace {

using model::Auth;
using model::BodyMode;
using model::FormDataKind;
using model::FormDataPart;
using model::VariableValue;

// Runs the Insomnia parser and passes its result through testing::parsed_ok, so each test gets the
// imported collection directly.
ImportedCollection import_ok(const std::string& text) { return testing::parsed_ok(parse(text)); }

// A v4 export in one text. wrk_1 has no name, wrk_2 has an empty description, and the environments
// form a base/sub tree with one nested map. A three-level folder chain ends in a nameless group.
// The requests cover disabled and non-text header entries, JSON, GraphQL, multipart and urlencoded
// bodies, four kinds of auth and a MIME type with parameters. Two resources have unknown or
// non-text types.
constexpr const char* kV4 = R"({"_type": "export", "__export_format": 4, "resources": [
  {"_id": "wrk_1", "_type": "workspace", "description": "first"},
  {"_id": "wrk_2", "_type": "workspace", "name": "W", "description": ""},
  {"_id": "wrk_3", "_type": "workspace", "name": "ignored", "description": "ignored"},
  {"_id": "env_base", "_type": "environment", "parentId": "wrk_1", "name": "Base",
   "data": {"base_url": "https://h", "db": {"host": "d", "port": 5432}}},
  {"_id": "env_base2", "_type": "environment", "parentId": "wrk_2", "data": {"base_url": "https://h2"}},
  {"_id": "env_dev", "_type": "environment", "parentId": "env_base", "name": "", "data": {"token": "{{ _.secret }}"}},
  {"_id": "env_x", "_type": "environment", "parentId": "env_base", "data": {}},
  {"_id": "fld_a", "_type": "request_group", "parentId": "wrk_1", "name": "Users"},
  {"_id": "fld_b", "_type": "request_group", "parentId": "fld_a", "name": "Admin"},
  {"_id": "fld_c", "_type": "request_group", "parentId": "fld_b"},
  {"_id": "req_1", "_type": "request", "parentId": "fld_c", "name": "Get user", "method": "get",
   "url": "{{ _.base_url }}/users/{{ id }}", "description": "",
   "headers": [{"name": "Accept", "value": "a"}, {"name": "X-Off", "value": "1", "disabled": true},
               {"name": "X-Str", "value": "s", "disabled": "true"}, {"name": 5, "value": "n"}, {"name": "Num", "value": 3}],
   "parameters": [{"name": "q", "value": "{{_.q}}"}],
   "authentication": {"type": "bearer", "token": "{% response 'body', 'x' %}"}, "meta": {"description": "from meta"}},
  {"_id": "req_2", "_type": "request", "parentId": "fld_c", "name": "Get user",
   "body": {"mimeType": "application/json", "text": "{\"a\": \"{{ _.v }}\"}"},
   "authentication": {"type": "basic", "username": "u", "password": "p", "disabled": true}},
  {"_id": "req_3", "_type": "request", "parentId": "wrk_2", "method": "POST",
   "body": {"mimeType": "multipart/form-data", "params": [{"name": "t", "value": "v"}, {"name": "f", "type": "file", "fileName": "/tmp/a.png"},
                                                          {"name": "off", "value": "x", "disabled": true}]},
   "authentication": {"type": "apikey", "key": "K", "value": "V", "addTo": "queryParams"}},
  {"_id": "req_4", "_type": "request", "parentId": "wrk_1", "name": "gql", "method": "POST",
   "body": {"mimeType": "application/graphql", "text": "{\"query\": \"{ me }\", \"variables\": {\"id\": \"{{ _.id }}\"}}"},
   "authentication": {"type": "oauth2", "accessToken": "x"}},
  {"_id": "req_5", "_type": "request", "parentId": "wrk_1", "name": "gql bad", "method": "POST",
   "body": {"mimeType": "application/graphql", "text": "not json"}},
  {"_id": "req_6", "_type": "request", "parentId": "wrk_1", "name": "form", "method": "POST",
   "body": {"mimeType": "application/x-www-form-urlencoded", "params": [{"name": "a", "value": "1"}, {"name": "b", "value": "2", "disabled": true}, {"name": "c", "value": "x y"}]},
   "authentication": {"type": "apikey", "key": "K", "value": "V"}},
  {"_id": "req_7", "_type": "request", "parentId": "wrk_1", "name": "mime with parameters", "method": "PUT",
   "body": {"mimeType": "application/json; charset=utf-8", "text": "{}"}},
  {"_id": "unknown", "_type": "cookie_jar"}, {"_type": 5}
]})";

TEST(InsomniaV4, ResourcesToCollection) {
  const auto c = import_ok(kV4);
  EXPECT_EQ(c.name, "W");
  EXPECT_EQ(c.notes, "");
  EXPECT_FALSE(c.auth);
  EXPECT_EQ(c.variables, (model::Variables{{"base_url", VariableValue::plain("https://h2")},
                                           {"db.host", VariableValue::plain("d")},
                                           {"db.port", VariableValue::plain("5432")}}));
  ASSERT_EQ(c.environments.size(), 2u);
  // Sub-environments become environments. The empty name stays empty, and one with no name key at
  // all is called "environment". The `_.` prefix in their values is normalized as in URLs.
  EXPECT_EQ(c.environments[0], (model::Environment{"", {{"token", VariableValue::plain("{{secret}}")}}}));
  EXPECT_EQ(c.environments[1].name, "environment");
  std::vector<std::string> paths;
  for (const auto& e : c.requests) paths.push_back(e.path);
  // The nameless group fld_c becomes the folder "group", and the second "Get user" gets the suffix
  // -2. The nameless req_3 becomes unnamed.yaml. The cookie_jar resource and the one whose type is
  // a number yield no entry.
  EXPECT_EQ(paths, (std::vector<std::string>{"users/admin/group/get-user.yaml", "users/admin/group/get-user-2.yaml",
                                             "unnamed.yaml", "gql.yaml", "gql-bad.yaml", "form.yaml",
                                             "mime-with-parameters.yaml"}));
  const auto& get = c.requests[0].request;
  EXPECT_EQ(get.method, model::Method::GET);
  EXPECT_EQ(get.url, "{{base_url}}/users/{{id}}");
  // X-Off is dropped because disabled is true, but X-Str stays because its disabled is the string
  // "true". The header whose name is the number 5 is dropped, while the numeric value 3 becomes
  // "3".
  EXPECT_EQ(get.headers, (model::TextMap{{"Accept", "a"}, {"Num", "3"}, {"X-Str", "s"}}));
  EXPECT_EQ(get.params, (model::TextMap{{"q", "{{q}}"}}));
  // The `{% %}` tag in the bearer token is kept verbatim. The notes come from meta.description
  // because the request's own description is empty.
  EXPECT_EQ(get.auth, (Auth{Auth::Bearer{"{% response 'body', 'x' %}"}}));
  EXPECT_EQ(get.notes, "from meta");
  const auto& json = c.requests[1].request;
  EXPECT_EQ(json.method, model::Method::GET);
  // req_2 has no method and reads as GET. No Content-Type header is added for its JSON body, and
  // its basic auth is marked disabled, so the request ends up without auth.
  EXPECT_EQ(json.body, text::Value::of_string("{\"a\": \"{{v}}\"}"));
  EXPECT_EQ(json.body_mode, BodyMode::Raw);
  EXPECT_TRUE(json.headers.empty());
  EXPECT_FALSE(json.auth);
  const auto& multipart = c.requests[2].request;
  EXPECT_EQ(multipart.body_mode, BodyMode::Formdata);
  // The disabled "off" part is dropped, the file part keeps its path as its value, and addTo
  // "queryParams" maps to the Query location.
  EXPECT_EQ(multipart.form_data, (std::vector<FormDataPart>{{"t", "v", FormDataKind::Text, std::nullopt},
                                                            {"f", "/tmp/a.png", FormDataKind::File, std::nullopt}}));
  EXPECT_EQ(multipart.auth, (Auth{Auth::ApiKey{"K", "V", model::ApiKeyLocation::Query}}));
  // The GraphQL text is parsed into a map with query and variables, and the templates inside it
  // are normalized. The oauth2 auth of this request yields no auth.
  EXPECT_EQ(text::write_yaml(*c.requests[3].request.body), "query: '{ me }'\nvariables:\n  id: '{{id}}'\n");
  EXPECT_FALSE(c.requests[3].request.auth);
  // GraphQL text that is not JSON still gives a body, with an empty query.
  EXPECT_EQ(text::write_yaml(*c.requests[4].request.body), "query: ''\n");
  // The disabled b is left out and the pairs are joined with '&'. The blank in "x y" is kept
  // unencoded.
  EXPECT_EQ(c.requests[5].request.body, text::Value::of_string("a=1&c=x y"));
  EXPECT_EQ(c.requests[5].request.body_mode, BodyMode::Urlencoded);
  // With no addTo, an apikey auth goes in a header.
  EXPECT_EQ(c.requests[5].request.auth, (Auth{Auth::ApiKey{"K", "V", model::ApiKeyLocation::Header}}));
  // "application/json; charset=utf-8" does not match JSON, so the body stays raw.
  EXPECT_EQ(c.requests[6].request.body_mode, BodyMode::Raw);
  // The environment without a name is refused when written, after the requests.
  korvane::testing::TempTree tree;
  // The write fails on the nameless environment, but the requests are already on disk by then, as
  // the exists check shows.
  auto written = write_collection(tree / "c", c);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, "invalid_environment");
  EXPECT_TRUE(tree.exists("c/users/admin/group/get-user-2.yaml"));
  auto named = c;
  // Naming the environment is enough for the same collection to write and load back.
  named.environments[0].name = "Dev";
  testing::expect_writes_and_loads(named);
}

TEST(InsomniaV4, ShapesAndRefusals) {
  // An empty resources array is accepted, and the default name "insomnia-import" is used.
  const auto empty = import_ok(R"({"_type": "export", "resources": []})");
  EXPECT_EQ(empty.name, "insomnia-import");
  EXPECT_TRUE(empty.requests.empty() && empty.variables.empty() && empty.environments.empty());
  // The first workspace with a name key decides the result, even when that name is empty. The
  // later "later" is ignored.
  const auto first_named = import_ok(R"({"resources": [{"_type": "workspace", "name": "", "description": "d"},
                                                      {"_type": "workspace", "name": "later"}]})");
  EXPECT_EQ(first_named.name, "");
  EXPECT_EQ(first_named.notes, "d");
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // A missing, non-array or non-object resources list gives one message, and text that parses as
  // neither JSON nor YAML gives another. The method in a refusal is shown upper-cased.
  const Case cases[] = {
      {"resources not an array", R"({"resources": {}})", "no resources in Insomnia export"},
      {"no marker", R"({"name": "x"})", "no resources in Insomnia export"},
      {"array", "[1]", "no resources in Insomnia export"},
      {"neither JSON nor YAML", "{ [ :", "invalid Insomnia export"},
      {"unsupported method", R"({"resources": [{"_type": "request", "method": "fetch"}]})", "unsupported method 'FETCH'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "import_error");
    EXPECT_EQ(got.error().message, c.message);
  }
}

// Every group is named "g", so each folder level adds one path part. The cycle c1↔c2 has no root,
// and the test shows it ends at the same cap instead of looping forever.
TEST(InsomniaV4, FolderChainsAreCappedWhereTheLoaderStops) {
  // 40 groups in a chain, and two groups whose parents form a cycle.
  std::string res = R"({"_type": "request_group", "_id": "g0", "parentId": "wrk", "name": "g"})";
  for (int i = 1; i < 40; ++i) {
    res += R"(, {"_type": "request_group", "_id": "g)" + std::to_string(i) + R"(", "parentId": "g)" +
           std::to_string(i - 1) + R"(", "name": "g"})";
  }
  // These two groups name each other as parent, and the "cycle" request hangs under one of them.
  res += R"(, {"_type": "request_group", "_id": "c1", "parentId": "c2", "name": "c"},
             {"_type": "request_group", "_id": "c2", "parentId": "c1", "name": "c"},
             {"_type": "request", "parentId": "g39", "name": "deep"},
             {"_type": "request", "parentId": "c1", "name": "cycle"})";
  const auto c = import_ok(R"({"resources": [)" + res + "]}");
  ASSERT_EQ(c.requests.size(), 2u);
  for (const auto& e : c.requests) {
    // 32 slashes means 32 folder parts above the file, both for the 40-deep chain and for the
    // cycle.
    EXPECT_EQ(std::count(e.path.begin(), e.path.end(), '/'), 32) << e.path;
  }
  testing::expect_writes_and_loads(c);
}

// In v5, an item with a children sequence is a folder. An item whose children is not a sequence
// but which has a url is a request. "neither" has no url or method and is dropped, while the bare
// "method: PATCH" item becomes an unnamed request with an empty URL.
TEST(InsomniaV5, TreeToCollection) {
  const auto c = import_ok(R"(type: collection.insomnia.rest/5.0
name: Five
meta:
  description: "v5 notes"
collection:
  - name: Folder
    children:
      - name: Inner
        children:
          - url: "{{ _.base }}/x"
            name: x
            method: DELETE
      - name: req
        url: https://h
  - name: not an array
    children: {}
    url: https://y
  - name: neither
  - method: PATCH
environments:
  name: Base
  data:
    base: https://b
    nested: {a: 1}
  subEnvironments:
    - name: Dev
      data: {base: https://dev}
    - data: {}
)");
  EXPECT_EQ(c.name, "Five");
  EXPECT_EQ(c.notes, "v5 notes");
  std::vector<std::string> paths;
  for (const auto& e : c.requests) paths.push_back(e.path + " " + e.request.url);
  EXPECT_EQ(paths, (std::vector<std::string>{"folder/inner/x.yaml {{base}}/x", "folder/req.yaml https://h",
                                             "not-an-array.yaml https://y", "unnamed.yaml "}));
  EXPECT_EQ(c.requests[0].request.method, model::Method::DELETE);
  EXPECT_EQ(c.requests[3].request.method, model::Method::PATCH);
  // Only the base environment's data becomes variables, with nested maps flattened to dotted
  // names. Its subEnvironments become environments, and a nameless one is called "environment".
  EXPECT_EQ(c.variables, (model::Variables{{"base", VariableValue::plain("https://b")}, {"nested.a", VariableValue::plain("1")}}));
  EXPECT_EQ(c.environments, (std::vector<model::Environment>{{"Dev", {{"base", VariableValue::plain("https://dev")}}},
                                                             {"environment", {}}}));
  testing::expect_writes_and_loads(c);
}

// 40 nested folders, each with the same name; the request sits in the innermost one.
TEST(InsomniaV5, DeepFoldersShareTheDeepestReadableFolder) {
  std::string yaml = "type: collection.insomnia.rest/5.0\ncollection:\n";
  std::string indent = "  ";
  for (int i = 0; i < 40; ++i) {
    yaml += indent + "- name: f\n" + indent + "  children:\n";
    indent += "    ";
  }
  yaml += indent + "- name: r\n" + indent + "  url: u\n";
  const auto c = import_ok(yaml);
  ASSERT_EQ(c.requests.size(), 1u);
  // As in v4, the folder path stops at 32 levels, so the request lands in the 32nd folder.
  EXPECT_EQ(std::count(c.requests[0].path.begin(), c.requests[0].path.end(), '/'), 32);
  testing::expect_writes_and_loads(c);
}

TEST(InsomniaTemplates, Normalized) {
  // Blanks inside the braces are trimmed and a leading `_.` is removed. A bare `_` is not a prefix
  // and stays.
  EXPECT_EQ(normalize_templates("{{ _.token }}"), "{{token}}");
  EXPECT_EQ(normalize_templates("{{ token }}"), "{{token}}");
  EXPECT_EQ(normalize_templates("{{_}}"), "{{_}}");
  // Only the blank before `_.` and the trailing blank go, so the blank after the dot remains.
  EXPECT_EQ(normalize_templates("{{ _. x }}"), "{{ x}}");
  // An unclosed `{{` is left as it is, and `{% %}` tags are never changed.
  EXPECT_EQ(normalize_templates("a {{ b"), "a {{ b");
  EXPECT_EQ(normalize_templates("{% uuid 'v4' %} {{a}}{{ _.b}}"), "{% uuid 'v4' %} {{a}}{{b}}");
}

// Runs only when the corpus is present. Each file must be detected as Insomnia, and its request
// count is checked against a count made independently from the parsed tree.
TEST(InsomniaCorpus, EveryExportImportsOneRequestPerRequest) {
  if (testing::corpus_missing()) return;
  size_t imported = 0;
  for (const auto& file : testing::corpus_entries("insomnia")) {
    SCOPED_TRACE(file.filename().string());
    const std::string name = file.filename().string();
    const std::string text = testing::read_file(file);
    auto format = detect_format(text);
    if (name == "portfolio-2025-environments.insomnia-v5.yaml") {
      // An environment-only v5 file is not a collection.
      ASSERT_FALSE(format);
      EXPECT_EQ(format.error().code, "unknown_format");
      continue;
    }
    ASSERT_TRUE(format) << format.error().debug();
    EXPECT_EQ(*format, ImportFormat::Insomnia);
    auto got = import_collection(*format, text);
    if (name == "shokkoth-graphql.insomnia-v4.json") {
      // One of its requests has the method FRAGMENT.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, "unsupported method 'FRAGMENT'");
      continue;
    }
    ASSERT_TRUE(got) << got.error().debug();
    // One request per request resource (v4) or per request item (v5).
    size_t expected = 0;
    const std::string marker_v4 = name.find("-v4.") != std::string::npos ? "request" : "";
    // JSON files are read as JSON and all others as YAML. Both parses are dereferenced without a
    // check, so corpus files must parse.
    auto root = name.ends_with(".json") ? *text::parse_json(text) : *text::parse_yaml(text, false);
    // Counts v5 requests the way the importer treats them. An item with a children sequence is a
    // folder and is recursed into, even if it also has url or method. Otherwise it counts when it
    // has url or method.
    std::function<void(const text::Node&)> count_v5 = [&](const text::Node& list) {
      for (const auto& item : list.items) {
        bool folder = false;
        bool request = false;
        for (const auto& [k, v] : item->entries) {
          if (k->text == "children" && v->kind == text::Node::Kind::Seq) {
            folder = true;
            count_v5(*v);
          }
          request = request || k->text == "url" || k->text == "method";
        }
        expected += !folder && request;
      }
    };
    for (const auto& [k, v] : root->entries) {
      if (k->text == "resources") {
        for (const auto& r : v->items) {
          // For v4, each resource whose _type is "request" counts once.
          for (const auto& [rk, rv] : r->entries) expected += rk->text == "_type" && rv->text == "request";
        }
      }
      if (k->text == "collection") count_v5(*v);
    }
    EXPECT_EQ(got->requests.size(), expected);
    EXPECT_GT(expected, 0u);
    testing::expect_writes_and_loads(*got);
    ++imported;
  }
  // The corpus holds exactly ten importable Insomnia files, besides the two handled above.
  EXPECT_EQ(imported, 10u);
}

}  // namespace
}  // namespace korvane::import::insomnia
