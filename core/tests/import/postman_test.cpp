// Postman collections (v2.0, v2.1) and environments.
#include <gtest/gtest.h>

#include "import/postman.hpp"
#include "import/support.hpp"
#include "model/store.hpp"
#include "text/decode.hpp"
#include "text/yaml.hpp"

namespace korvane::import::postman {
namespace {

using model::Auth;
using model::BodyMode;
using model::FormDataKind;
using model::FormDataPart;
using model::Method;
using model::VariableValue;

// Parses the JSON and hands the result to parsed_ok, which fails the test on a refusal and returns
// an empty collection; later `requests.at` calls on that empty collection then throw, and gtest
// reports the throw as a failure instead of crashing.
ImportedCollection import_ok(const std::string& json) { return testing::parsed_ok(parse(json)); }

// `at` rather than `[]`, so an index past the imported requests throws instead of reading out of
// bounds.
const model::Request& request_at(const ImportedCollection& c, size_t i) { return c.requests.at(i).request; }

// A v2.1 export: folders, array-layout auth, URL objects, bodies, saved responses and scripts.
constexpr const char* kV21 = R"({
  "info": {"name": "Shop", "description": {"content": "Shop docs", "type": "text/markdown"},
           "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
  "variable": [{"key": "base", "value": "https://h"}, {"key": "off", "value": 1, "disabled": true},
               {"key": "id", "value": "collection"}, {"key": "novalue"}, {"key": 5, "value": "x"}],
  "auth": {"type": "bearer", "bearer": [{"key": "token", "value": "T", "type": "string"}]},
  "event": [{"listen": "prerequest", "script": {"exec": ["a();", "", "b();  "]}},
            {"listen": "prerequest", "script": {"exec": "c();"}},
            {"listen": "test", "script": {"exec": ["  ", 3]}}],
  "item": [
    {"name": "folder", "item": [
      {"name": "Get user", "description": "Item docs",
       "request": {"method": "get", "description": "request docs",
                   "url": {"raw": "{{base}}/users/:id?x=1#frag", "host": ["ignored"],
                           "query": [{"key": "x", "value": "1"}, {"key": "off", "value": "2", "disabled": true}, {"key": "n"}],
                           "variable": [{"key": "id", "value": "7"}, {"key": "pid", "value": 3}]},
                   "header": [{"key": "Accept", "value": "application/json"}, {"key": "X-Off", "value": "1", "disabled": true}],
                   "auth": {"type": "apikey", "apikey": [{"key": "key", "value": "k"}, {"key": "value", "value": "v"}, {"key": "in", "value": "query"}]}},
       "response": [{"name": "ok", "code": 201, "header": [{"key": "A", "value": "b"}], "body": "{}"},
                    {"code": "404", "body": ""}, {"code": 404.0, "body": 3}, {"code": 70000}, {"code": 0}],
       "event": [{"listen": "test", "script": {"exec": ["t();"]}}]},
      {"name": "Get user", "request": {"url": "{{base}}/a/:b?q=1"}}
    ]},
    {"name": "A", "item": [{"name": "B c", "item": [{"name": "deep", "request": "{{base}}/s/:v"}]}]},
    {"name": "no request"},
    {"name": "both", "item": [], "request": {"url": "x"}},
    {"name": "object url", "request": {"method": "POST",
      "url": {"protocol": "https", "host": ["h1", {"value": "h2"}, {"novalue": 1}], "port": 8443, "path": ["/api", "users", {"value": ":id"}]},
      "body": {"mode": "urlencoded", "urlencoded": [{"key": "a", "value": 1}, {"key": "b", "value": "2", "disabled": true},
                                                    {"key": "c"}, {"key": 4, "value": "x"}, {"key": "d", "value": {"z": 1, "a": [true]}, "disabled": "true"}]}}},
    {"name": "raw json", "request": {"method": "PUT", "url": "u",
      "header": "content-TYPE: text/x\r\nbad line\n: novalue\nX:  y ",
      "body": {"mode": "raw", "raw": "{\"a\":1}", "options": {"raw": {"language": "json"}}}}},
    {"name": "raw default", "request": {"method": "PATCH", "url": "u", "body": {"raw": "x", "options": {"raw": {"language": "xml"}}}}},
    {"name": "form", "request": {"method": "POST", "url": "u", "body": {"mode": "formdata", "formdata": [
      {"key": "t", "value": "v", "contentType": "text/plain"}, {"key": "f", "type": "file", "src": ["a.png", 3, "b.png"]},
      {"key": "g", "type": "file"}, {"key": "s", "type": "file", "src": "c.png"}, {"key": "off", "value": "x", "disabled": true}]}}},
    {"name": "graphql", "request": {"method": "POST", "url": "u", "body": {"mode": "graphql", "graphql": {"query": "{ me }", "variables": "{\"id\": 1}"}}}},
    {"name": "file", "request": {"method": "POST", "url": "u", "description": "Docs", "body": {"mode": "file", "file": {"src": "data.bin"}}}},
    {"name": "none", "request": {"method": "POST", "url": "u", "body": {"mode": "none"}}}
  ]
})";

// One large v2.1 fixture exercises most import rules at once, so the index passed to request_at
// depends on the order of importable items in kV21: items without a request, and folders, take no
// index.
TEST(PostmanCollection, Version21) {
  const auto c = import_ok(kV21);
  EXPECT_EQ(c.name, "Shop");
  EXPECT_EQ(c.notes, "Shop docs");
  EXPECT_EQ(c.auth, (Auth{Auth::Bearer{"T"}}));
  // Each exec array is joined with newlines and trailing blanks are trimmed ("b();  " becomes
  // "b();"); a plain string exec also counts. Two prerequest events are separated by a blank line:
  // "a();\n\nb();" + "\n\n" + "c();". The test event's exec holds only "  " and the number 3, so
  // the post-response script is empty.
  EXPECT_EQ(c.script.pre_request, "a();\n\nb();\n\nc();");
  EXPECT_EQ(c.script.post_response, "");
  // Collection variables that are disabled ("off"), have no value ("novalue") or have a non-string
  // key (5) are dropped. The request's path variable pid (the number 3) becomes "3", while its id
  // of "7" loses to the collection's own "id".
  EXPECT_EQ(c.variables, (model::Variables{{"base", VariableValue::plain("https://h")},
                                           {"id", VariableValue::plain("collection")},
                                           {"pid", VariableValue::plain("3")}}))
      << "path variables only fill names not defined yet";

  std::vector<std::string> paths;
  for (const auto& e : c.requests) paths.push_back(e.path);
  // Names become lowercase dashed file names ("B c" gives "b-c.yaml"), and a repeated name gets
  // "-2". "no request" has nothing to write. "both" holds an item array, so it is read as an empty
  // folder and its request is ignored.
  EXPECT_EQ(paths, (std::vector<std::string>{"folder/get-user.yaml", "folder/get-user-2.yaml", "a/b-c/deep.yaml",
                                             "object-url.yaml", "raw-json.yaml", "raw-default.yaml", "form.yaml",
                                             "graphql.yaml", "file.yaml", "none.yaml"}));

  const auto& get = request_at(c, 0);
  EXPECT_EQ(get.method, Method::GET);
  // The raw URL wins over the host array; its "?x=1#frag" is cut off and ":id" becomes "{{id}}".
  EXPECT_EQ(get.url, "{{base}}/users/{{id}}");
  // The item's description is used ahead of the request's own description.
  EXPECT_EQ(get.notes, "Item docs");
  // Params come from the query array: the disabled "off" is dropped, and "n" with no value maps to
  // an empty string.
  EXPECT_EQ(get.params, (model::TextMap{{"n", ""}, {"x", "1"}}));
  EXPECT_EQ(get.headers, (model::TextMap{{"Accept", "application/json"}}));
  EXPECT_EQ(get.auth, (Auth{Auth::ApiKey{"k", "v", model::ApiKeyLocation::Query}}));
  EXPECT_EQ(get.script.post_response, "t();");
  ASSERT_EQ(get.examples.size(), 5u);
  EXPECT_EQ(get.examples[0], (model::Example{"ok", 201, {{"A", "b"}}, text::Value::of_string("{}"), std::nullopt}));
  // A response with no name gets "example". The string code "404" and the float 404.0 both fall
  // back to 200, as does 70000, while 0 is kept as 0. An empty body becomes nullopt, and the
  // number 3 becomes the string "3".
  EXPECT_EQ(get.examples[1], (model::Example{"example", 200, {}, std::nullopt, std::nullopt}));
  EXPECT_EQ(get.examples[2], (model::Example{"example", 200, {}, text::Value::of_string("3"), std::nullopt}));
  EXPECT_EQ(get.examples[3].status, 200);
  EXPECT_EQ(get.examples[4].status, 0);

  // A query glued to the last piece keeps it from being a path variable.
  EXPECT_EQ(request_at(c, 1).url, "{{base}}/a/:b?q=1");
  // A string URL carries no query array, so "?q=1" produces no params and stays in the URL.
  EXPECT_TRUE(request_at(c, 1).params.empty());
  // A request given as a bare string is read as its URL.
  EXPECT_EQ(request_at(c, 2).url, "{{base}}/s/{{v}}");

  const auto& obj = request_at(c, 3);
  // Built from the parts: protocol + "://", then host pieces joined by "." (the piece without a
  // value adds an empty segment, hence "h2."), then ":8443", then path pieces joined by "/"
  // without doubling the slash of "/api", and finally ":id" is templated.
  EXPECT_EQ(obj.url, "https://h1.h2.:8443/api/users/{{id}}");
  EXPECT_EQ(obj.body_mode, BodyMode::Urlencoded);
  // Both disabled forms (true and "true") are dropped, "c" without a value gives "c=", and key 4
  // is skipped. The object value of d is written as compact JSON with sorted keys, and nothing is
  // percent-encoded.
  EXPECT_EQ(obj.body, text::Value::of_string("a=1&c=&d={\"a\":[true],\"z\":1}"));

  const auto& raw = request_at(c, 4);
  EXPECT_EQ(raw.body_mode, BodyMode::Raw);
  EXPECT_EQ(raw.body, text::Value::of_string("{\"a\":1}"));
  // The header string is split on "\r\n" or "\n". "bad line" has no colon and ": novalue" has an
  // empty name, so both are dropped; "  y " is trimmed, and the name keeps its case. Because a
  // content type header is already present, no JSON one is added.
  EXPECT_EQ(raw.headers, (model::TextMap{{"X", "y"}, {"content-TYPE", "text/x"}}));
  // With no mode but a raw body, the request is treated as Raw, and the language xml yields a
  // Content-Type header.
  EXPECT_EQ(request_at(c, 5).headers, (model::TextMap{{"Content-Type", "application/xml"}}));
  EXPECT_EQ(request_at(c, 5).body_mode, BodyMode::Raw);

  // A file src array gives one part per string and skips the number 3; "g" has no src and is
  // dropped, as is the disabled "off". Text parts keep their contentType.
  EXPECT_EQ(request_at(c, 6).form_data, (std::vector<FormDataPart>{
                                            {"t", "v", FormDataKind::Text, "text/plain"},
                                            {"f", "a.png", FormDataKind::File, std::nullopt},
                                            {"f", "b.png", FormDataKind::File, std::nullopt},
                                            {"s", "c.png", FormDataKind::File, std::nullopt},
                                        }));
  EXPECT_EQ(request_at(c, 6).body_mode, BodyMode::Formdata);
  // The variables string is parsed as JSON, so it reaches YAML as a mapping rather than as quoted
  // text.
  EXPECT_EQ(text::write_yaml(*request_at(c, 7).body), "query: '{ me }'\nvariables:\n  id: 1\n");
  EXPECT_EQ(request_at(c, 7).body_mode, BodyMode::Graphql);
  // A file body cannot be carried over, so a note is appended after the request description and
  // the mode is left Auto.
  EXPECT_EQ(request_at(c, 8).notes, "Docs\nBody file 'data.bin' was not imported; attach it again in Korvane.");
  EXPECT_EQ(request_at(c, 8).body_mode, BodyMode::Auto);
  EXPECT_EQ(request_at(c, 9).notes, "Postman body mode 'none' is not supported; body left empty.");
  // The whole import must also survive being written to disk and read back.
  testing::expect_writes_and_loads(c);
}

// v2.0 stores auth fields as an object instead of key/value arrays.
TEST(PostmanCollection, Version20Layouts) {
  const auto c = import_ok(R"({"info": {"name": "v2"}, "item": [
    {"name": "basic", "request": {"url": "u", "auth": {"type": "basic", "basic": {"username": "u", "password": ""}}}},
    {"name": "apikey", "request": {"url": "u", "auth": {"type": "apikey", "apikey": {"key": "k", "value": "v", "in": "header"}}}},
    {"name": "apikey without in", "request": {"url": "u", "auth": {"type": "apikey", "apikey": {"key": "k", "value": "v"}}}},
    {"name": "oauth2", "request": {"url": "u", "auth": {"type": "oauth2", "oauth2": {"accessToken": "A"}}}},
    {"name": "oauth2 empty", "request": {"url": "u", "auth": {"type": "oauth2", "oauth2": [{"key": "accessToken", "value": ""}]}}},
    {"name": "digest", "request": {"url": "u", "auth": {"type": "digest"}}},
    {"name": "port only", "request": {"url": {"host": "h", "port": "80"}}}
  ]})");
  ASSERT_EQ(c.requests.size(), 7u);
  EXPECT_EQ(request_at(c, 0).auth, (Auth{Auth::Basic{"u", ""}}));
  EXPECT_EQ(request_at(c, 1).auth, (Auth{Auth::ApiKey{"k", "v", model::ApiKeyLocation::Header}}));
  // Without "in" the apikey auth is dropped entirely rather than given a default location.
  EXPECT_FALSE(request_at(c, 2).auth);
  EXPECT_EQ(request_at(c, 3).auth, (Auth{Auth::Bearer{"A"}}));
  // Unsupported or empty auth leaves the request with no auth and does not refuse the import.
  EXPECT_FALSE(request_at(c, 4).auth);
  EXPECT_FALSE(request_at(c, 5).auth);
  // A host string plus a port string joins as "h:80" with no protocol and no path.
  EXPECT_EQ(request_at(c, 6).url, "h:80");
  testing::expect_writes_and_loads(c);
}

TEST(PostmanCollection, ShapesAndRefusals) {
  EXPECT_EQ(import_ok(R"({"info": {"name": "only"}})").requests.size(), 0u);
  // A top-level array still imports, under the fallback name; an empty name string, by contrast,
  // is kept as it is.
  EXPECT_EQ(import_ok("[1, 2]").name, "postman-import");
  EXPECT_EQ(import_ok(R"({"info": {"name": ""}})").name, "");
  struct Case {
    const char* name;
    std::string json;
    std::string message;
  };
  // Each malformed shape refuses the whole import with code "import_error". The method is
  // uppercased before the check, which is why "fetch" is reported as 'FETCH'.
  const Case cases[] = {
      {"not JSON", "{", "invalid Postman collection JSON"},
      {"no url", R"({"item": [{"request": {"method": "GET"}}]})", "request without url"},
      {"url of another type", R"({"item": [{"request": {"url": 5}}]})", "request without url"},
      {"empty url object", R"({"item": [{"request": {"url": {"host": [], "path": ""}}}]})",
       "request url object without raw, host or path"},
      {"unknown method", R"({"item": [{"request": {"url": "u", "method": "fetch"}}]})", "unsupported method 'FETCH'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse(c.json);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "import_error");
    EXPECT_EQ(got.error().message, c.message);
  }
  // A JSON syntax failure also carries a detail alongside the message.
  EXPECT_TRUE(parse("{").error().detail);
}

TEST(PostmanCollection, FoldersDeeperThanTheLoaderReadsAreRefused) {
  // Wraps one request in `levels` folders named "f", so nest(32) has 32 folder levels around the
  // request.
  const auto nest = [](int levels) {
    std::string json = R"({"name": "r", "request": "u"})";
    for (int i = 0; i < levels; ++i) json = R"({"name": "f", "item": [)" + json + "]}";
    return R"({"item": [)" + json + "]}";
  };
  const auto fits = import_ok(nest(32));
  ASSERT_EQ(fits.requests.size(), 1u);
  testing::expect_writes_and_loads(fits);
  auto refused = parse(nest(33));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "import_error");
  // 32 levels is the limit; one more is refused, with the message naming the folder path "f/f/…".
  EXPECT_TRUE(refused.error().message.starts_with("folders nest deeper than 32 levels: f/f/"));
}

TEST(PostmanHelpers, PathVariablesAndScalars) {
  // A name is templated only when it starts with a non-digit and runs to the end of its segment.
  // ":1x", a bare ":" and ":x.y" stay as they are, while "x-y" is accepted; ":8080" is left alone
  // because it starts with a digit.
  EXPECT_EQ(template_path_vars("/users/:id/posts/:post_id"), "/users/{{id}}/posts/{{post_id}}");
  EXPECT_EQ(template_path_vars("/a/:1x"), "/a/:1x");
  EXPECT_EQ(template_path_vars("/a/:"), "/a/:");
  EXPECT_EQ(template_path_vars("/a/:x-y"), "/a/{{x-y}}");
  EXPECT_EQ(template_path_vars("{{host}}/users/:id/:x.y"), "{{host}}/users/{{id}}/:x.y");
  EXPECT_EQ(template_path_vars("http://h:8080//:a"), "http://h:8080//{{a}}");
  // The string is cut at whichever of "#" or "?" comes first.
  EXPECT_EQ(strip_query_and_fragment("a#b?c"), "a");
  EXPECT_EQ(strip_query_and_fragment("abc"), "abc");
  // Dereferences the parse result unchecked, so each literal here must be valid JSON.
  const auto node = [](const char* json) { return *text::parse_json(json); };
  EXPECT_EQ(scalar_string(node("null").get()), "");
  EXPECT_EQ(scalar_string(node("\"s\"").get()), "s");
  EXPECT_EQ(scalar_string(node("5").get()), "5");
  // Objects are serialized as compact JSON with sorted keys.
  EXPECT_EQ(scalar_string(node(R"({"b": 1, "a": "x"})").get()), R"({"a":"x","b":1})");
}

TEST(PostmanEnvironment, ValuesAndNames) {
  // "enabled": false drops "b", but the string "no" does not drop "c". A secret becomes a plain
  // value, key 3 is skipped, and the second "a" replaces the first with the number 9 written as
  // "9".
  auto env = parse_environment(R"({"name": "  Dev  ", "values": [
    {"key": "a", "value": "1"}, {"key": "b", "value": "2", "enabled": false}, {"key": "c", "enabled": "no"},
    {"key": "s", "value": "secret", "type": "secret"}, {"key": 3, "value": "x"}, {"key": "a", "value": 9}]})");
  ASSERT_TRUE(env) << env.error().debug();
  EXPECT_EQ(env->name, "Dev");
  EXPECT_EQ(env->variables, (model::Variables{{"a", VariableValue::plain("9")},
                                              {"c", VariableValue::plain("")},
                                              {"s", VariableValue::plain("secret")}}));
  // A blank name falls back to "postman-environment", while `_postman_variable_scope` names a
  // globals file that has no name.
  EXPECT_EQ(parse_environment(R"({"name": "  ", "values": []})")->name, "postman-environment");
  EXPECT_EQ(parse_environment(R"({"_postman_variable_scope": "globals", "values": []})")->name, "globals");
  auto bad = import_environment("nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid Postman environment JSON");
}

// Runs only when the corpus is present. Each file must be detected as a Postman format, import,
// and survive a disk round trip.
TEST(PostmanCorpus, EveryCollectionAndEnvironmentImports) {
  if (testing::corpus_missing()) return;
  size_t collections = 0;
  size_t environments = 0;
  for (const auto& file : testing::corpus_entries("postman")) {
    SCOPED_TRACE(file.filename().string());
    const std::string text = testing::read_file(file);
    auto format = detect_format(text);
    ASSERT_TRUE(format) << format.error().debug();
    const std::string name = file.filename().string();
    // Corpus files are classified by file name alone, and that choice must agree with what
    // detect_format reports.
    const bool is_environment = name.find("environment") != std::string::npos || name.find("globals") != std::string::npos;
    if (is_environment) {
      EXPECT_EQ(*format, ImportFormat::PostmanEnvironment);
      auto env = import_environment(text);
      ASSERT_TRUE(env) << env.error().debug();
      korvane::testing::TempTree tree;
      // The fresh tree holds only this environment, so it must come back as the first one loaded.
      ASSERT_TRUE(model::disk::create_collection(tree.root(), "c"));
      auto saved = model::disk::save_environment(tree.root(), *env);
      ASSERT_TRUE(saved) << saved.error().debug();
      auto loaded = model::disk::load_collection(tree.root());
      ASSERT_TRUE(loaded) << loaded.error().debug();
      EXPECT_EQ(loaded->environments.at(0), *env);
      ++environments;
      continue;
    }
    EXPECT_EQ(*format, ImportFormat::PostmanCollection);
    auto got = import_collection(*format, text);
    ASSERT_TRUE(got) << got.error().debug();
    // One request per item that holds a request, nothing dropped.
    auto root = *text::parse_json(text);
    size_t items = 0;
    // Counts items that hold a request, recursing into every item that has an "item" array and
    // treating that item as a folder even if it also holds a request, which matches how the
    // importer treats "both" above.
    std::function<void(const text::Node*)> count = [&](const text::Node* list) {
      for (const auto& item : list->items) {
        bool folder = false;
        for (const auto& [k, v] : item->entries) {
          if (k->text == "item" && v->kind == text::Node::Kind::Seq) {
            folder = true;
            count(v.get());
          }
        }
        if (folder) continue;
        for (const auto& [k, v] : item->entries) items += k->text == "request";
      }
    };
    for (const auto& [k, v] : root->entries) {
      if (k->text == "item") count(v.get());
    }
    EXPECT_EQ(got->requests.size(), items);
    testing::expect_writes_and_loads(*got);
    ++collections;
  }
  // Minimums guard against a corpus that is present but has been emptied, which would otherwise
  // let the test pass vacuously.
  EXPECT_GE(collections, 15u);
  EXPECT_GE(environments, 6u);
}

}  // namespace
}  // namespace korvane::import::postman
