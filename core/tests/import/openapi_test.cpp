// OpenAPI 3 and Swagger 2.0 import, example generation and the re-sync merge.
#include <gtest/gtest.h>

#include <chrono>

#include "import/openapi.hpp"
#include "import/schema.hpp"
#include "import/support.hpp"
#include "import/sync.hpp"
#include "text/decode.hpp"
#include "text/yaml.hpp"

namespace korvane::import {
namespace {

using model::Method;
using text::Value;

// Runs the OpenAPI parser and passes its result through testing::parsed_ok.
ImportedCollection import_ok(const std::string& text) { return testing::parsed_ok(openapi::parse(text)); }

// Renders an optional value as YAML, or as "none" when it is absent, so missing examples can be
// compared as text.
std::string yaml_of(const std::optional<Value>& v) { return v ? text::write_yaml(*v) : "none"; }

// The example generated for `schema` (YAML) inside a document whose components are `components`.
std::string example(const std::string& schema, const std::string& components = "{}") {
  // The schema and its components share one document, so `#/components/...` references resolve
  // against the root passed alongside. Generation starts at depth 0.
  auto root = text::parse_yaml("components: " + components + "\nschema: " + schema + "\n", false);
  EXPECT_TRUE(root) << root.error();
  const text::Node* s = nullptr;
  for (const auto& [k, v] : (*root)->entries) {
    if (k->text == "schema") s = v.get();
  }
  return yaml_of(schema::example_from_schema(s, **root, 0));
}

// Each case fixes one rule of example generation.
TEST(ExampleFromSchema, Precedence) {
  struct Case {
    const char* name;
    std::string schema;
    std::string yaml;
  };
  const std::string components = "{schemas: {Pet: {type: object, properties: {id: {type: integer}}}, 'a/b': {type: boolean},"
                                 " 'a~b': {type: number}, Ref: {$ref: '#/components/schemas/Pet'}}}";
  // $ref beats a sibling example. JSON Pointer escapes decode ~1 to '/' and ~0 to '~'. A reference
  // to another file, or to a missing entry, gives no example. A $ref that is not text is ignored,
  // and the other keywords apply.
  const Case cases[] = {
      {"ref wins over sibling example", "{$ref: '#/components/schemas/Pet', example: 1}", "id: 0\n"},
      {"escaped slash", "{$ref: '#/components/schemas/a~1b'}", "true\n"},
      {"escaped tilde", "{$ref: '#/components/schemas/a~0b'}", "0\n"},
      {"ref to a file", "{$ref: 'other.yaml#/Pet'}", "none"},
      {"missing entry", "{$ref: '#/components/schemas/Nope'}", "none"},
      {"ref to a ref is read without keywords", "{$ref: '#/components/schemas/Ref'}", "string\n"},
      {"ref not text is ignored", "{$ref: 5, type: boolean}", "true\n"},
      {"null example", "{example: null, type: integer}", "null\n"},
      {"example kept with its tag", "{example: !t {a: 1}}", "!t\na: 1\n"},
      {"default", "{default: d, enum: [a]}", "d\n"},
      {"enum", "{enum: [a, b], type: integer}", "a\n"},
      {"empty enum", "{enum: [], type: integer}", "0\n"},
      {"allOf merges maps", "{allOf: [{properties: {id: {type: integer}, name: {type: integer}}}, {properties: {name: {type: string}}}, {type: string}]}",
       "id: 0\nname: string\n"},
      {"oneOf first", "{oneOf: [{type: string}, {type: object}]}", "string\n"},
      {"empty oneOf ignores anyOf", "{oneOf: [], anyOf: [{type: integer}], type: boolean}", "true\n"},
      {"anyOf", "{anyOf: [{type: integer}]}", "0\n"},
      {"properties imply object", "{properties: {a: {type: boolean}}}", "a: true\n"},
      {"nothing gives string", "{}", "string\n"},
      {"array without items", "{type: array}", "[]\n"},
      {"array", "{type: array, items: {type: integer}}", "- 0\n"},
      {"object without properties", "{type: object}", "{}\n"},
      {"date-time", "{type: string, format: date-time}", "2026-01-01T00:00:00Z\n"},
      {"date", "{format: date}", "'2026-01-01'\n"},
      {"uuid", "{format: uuid}", "'00000000-0000-4000-8000-000000000000'\n"},
      {"upper-case format", "{type: string, format: DATE}", "string\n"},
      {"type list", "{type: [string, 'null']}", "string\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(example(c.schema, components), c.yaml);
  }
  // These formats get realistic values, checked only by shape.
  EXPECT_NE(example("{format: email}"), "string\n");
  EXPECT_TRUE(example("{format: uri}").starts_with("https://"));
}

// Eight nested objects: generation stops at depth 6 with an empty map. The self-referencing Tree
// still yields at least one level of its children array.
TEST(ExampleFromSchema, DepthAndRecursionEnd) {
  // Objects nested seven deep: the one at depth 6 is an empty map.
  std::string nested = "{type: integer}";
  for (int i = 0; i < 8; ++i) nested = "{type: object, properties: {p: " + nested + "}}";
  EXPECT_EQ(example(nested), "p:\n  p:\n    p:\n      p:\n        p:\n          p: {}\n");
  // A tree refers to itself through an array of its own references.
  const std::string tree = "{schemas: {Tree: {type: object, properties: {name: {type: string}, children: {type: array, items: {$ref: '#/components/schemas/Tree'}}}}}}";
  const std::string got = example("{$ref: '#/components/schemas/Tree'}", tree);
  EXPECT_TRUE(got.starts_with("name: string\nchildren:\n- name: string\n")) << got;
}

// Ten properties that each refer back to W would, unbounded, produce 10^6 values. The test caps
// time at 2 s and output at 400000 bytes, and still expects p0 first.
TEST(ExampleFromSchema, WideSelfReferenceIsBounded) {
  // Ten properties that each refer back: 10^6 values without a bound.
  std::string props;
  for (int i = 0; i < 10; ++i) props += std::string(i ? ", " : "") + "p" + std::to_string(i) + ": {$ref: '#/components/schemas/W'}";
  const std::string components = "{schemas: {W: {type: object, properties: {" + props + "}}}}";
  const auto start = std::chrono::steady_clock::now();
  const std::string got = example("{$ref: '#/components/schemas/W'}", components);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_LT(got.size(), 400000u);
  EXPECT_TRUE(got.starts_with("p0:\n")) << got.substr(0, 100);

  // Many references to one large literal example count its whole size.
  std::string big = "[";
  for (int i = 0; i < 2000; ++i) big += std::string(i ? "," : "") + "x";
  big += "]";
  std::string many;
  for (int i = 0; i < 50; ++i) many += std::string(i ? ", " : "") + "q" + std::to_string(i) + ": {$ref: '#/components/schemas/Big'}";
  const std::string with_literal = "{schemas: {Big: {example: " + big + "}, M: {properties: {" + many + "}}}}";
  const std::string bounded = example("{$ref: '#/components/schemas/M'}", with_literal);
  EXPECT_TRUE(bounded.starts_with("q0:\n- x\n")) << bounded.substr(0, 50);
  EXPECT_EQ(std::count(bounded.begin(), bounded.end(), '\n'), 4 * 2001) << "four of the fifty fit the bound";
}

// The servers URL ends in '/'. /b has two operations with the same summary and tags, plus
// responses with default, 201, 200 and ranged keys. /a has a malformed template, path-level
// parameters that an operation overrides, a non-operation summary key, trace, and an operationId
// that is a number.
constexpr const char* kOpenApi = R"(openapi: 3.0.3
info:
  title: Pets
  description: Pet docs
servers:
  - url: https://h/api/
paths:
  /b:
    get:
      summary: name
      tags: [tag, other]
      responses:
        default: {description: d}
        "201": {content: {application/json: {example: {created: true}}}}
        200:
          content:
            text/plain: {example: plain}
            application/json:
              examples: {first: {value: {id: 1}}, second: {value: {id: 2}}}
    post:
      summary: name
      tags: [tag]
      requestBody:
        content:
          text/plain: {example: hello}
      responses:
        2XX: {description: x}
        "404": {description: x}
  /a/{ id }/{rest:
    parameters:
      - {name: limit, in: query, example: 1}
      - {name: X-Trace, in: header, schema: {example: true}}
      - {name: id, in: path}
    put:
      operationId: listUsers
      parameters:
        - {name: limit, in: query, example: 5}
        - {name: nul, in: query, example: null, x-example: x}
        - {name: cookie, in: cookie, example: c}
        - {name: 3, in: query}
      requestBody:
        content:
          application/json:
            schema: {$ref: '#/components/schemas/Pet'}
      responses:
        "200":
          content:
            application/json:
              schema: {type: array, items: {$ref: '#/components/schemas/Pet'}}
    trace: {summary: skipped}
    summary: not an operation
    get:
      operationId: 7
      description: Get notes
components:
  schemas:
    Pet:
      type: object
      properties:
        id: {type: integer, format: int64}
        name: {type: string}
)";

TEST(OpenApiImport, OperationsToRequests) {
  const auto c = import_ok(kOpenApi);
  EXPECT_EQ(c.name, "Pets");
  EXPECT_EQ(c.notes, "Pet docs");
  EXPECT_TRUE(c.variables.empty() && c.environments.empty() && !c.auth);
  std::vector<std::string> paths;
  for (const auto& e : c.requests) {
    paths.push_back(e.path + " " + std::string(model::request::method_name(e.request.method)) + " " + e.request.url);
  }
  // The expected order follows the entry paths, not the document order. Without operationId or
  // summary, the name is the method and raw path, slugged. The first tag becomes a folder, and the
  // shared summary gives -2. "{ id }" becomes "{{id}}", the unclosed "{rest" is kept, and the
  // server's trailing slash is not doubled.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "get--a---id----rest.yaml GET https://h/api/a/{{id}}/{rest",
                       "listusers.yaml PUT https://h/api/a/{{id}}/{rest",
                       "tag/name.yaml GET https://h/api/b",
                       "tag/name-2.yaml POST https://h/api/b",
                   }));
  const auto& get_a = c.requests[0].request;
  EXPECT_EQ(get_a.name, "GET /a/{ id }/{rest");
  EXPECT_EQ(get_a.notes, "Get notes");
  // Path-level query and header parameters apply, the header value coming from its schema's
  // example. The path parameter id adds no query entry, and with no responses there are no
  // examples.
  EXPECT_EQ(get_a.params, (model::TextMap{{"limit", "1"}}));
  EXPECT_EQ(get_a.headers, (model::TextMap{{"X-Trace", "true"}}));
  EXPECT_TRUE(get_a.examples.empty());

  const auto& put = c.requests[1].request;
  EXPECT_EQ(put.name, "listUsers");
  // The operation's limit 5 replaces the path-level 1. A null example gives "" and x-example is
  // not used instead. The cookie parameter and the one named 3 are dropped.
  EXPECT_EQ(put.params, (model::TextMap{{"limit", "5"}, {"nul", ""}}));
  EXPECT_EQ(yaml_of(put.body), "id: 0\nname: string\n");
  EXPECT_EQ(put.body_mode, model::BodyMode::Auto);
  // The only response example is generated from the 200 schema and named "ok". The body is
  // generated from the referenced Pet schema.
  ASSERT_EQ(put.examples.size(), 1u);
  EXPECT_EQ(put.examples[0].name, "ok");
  EXPECT_EQ(put.examples[0].status, 200);
  EXPECT_EQ(yaml_of(put.examples[0].body), "- id: 0\n  name: string\n");

  const auto& get_b = c.requests[2].request;
  // Among default, 201 and 200, only 200 is used. Its JSON content wins over text/plain, and the
  // first of its named examples is taken.
  ASSERT_EQ(get_b.examples.size(), 1u);
  EXPECT_EQ(get_b.examples[0].status, 200);
  EXPECT_EQ(yaml_of(get_b.examples[0].body), "id: 1\n");
  const auto& post_b = c.requests[3].request;
  // A text/plain request example becomes the body as is. The 2XX and 404 responses give no
  // examples.
  EXPECT_EQ(yaml_of(post_b.body), "hello\n");
  EXPECT_TRUE(post_b.examples.empty());
  testing::expect_writes_and_loads(c);
}

TEST(OpenApiImport, ServersAndSwaggerBases) {
  struct Case {
    const char* name;
    std::string head;
    std::string url;
  };
  const Case cases[] = {
      {"relative server", "openapi: 3.0.0\nservers: [{url: /api/}]\n", "{{baseUrl}}/api/users"},
      {"root server", "openapi: 3.0.0\nservers: [{url: /}]\n", "{{baseUrl}}/users"},
      {"no servers", "openapi: 3.0.0\n", "{{baseUrl}}/users"},
      {"server without url", "openapi: 3.0.0\nservers: [{description: x}]\n", "{{baseUrl}}/users"},
      {"upper-case scheme is relative", "openapi: 3.0.0\nservers: [{url: HTTPS://h}]\n", "{{baseUrl}}/HTTPS://h/users"},
      {"swagger host", "swagger: '2.0'\nhost: h:8080\nbasePath: /base/\n", "https://h:8080/base/users"},
      {"swagger schemes", "swagger: '2.0'\nhost: h\nschemes: [http, https]\n", "http://h/users"},
      {"swagger without host", "swagger: '2.0'\nbasePath: /base\n", "{{baseUrl}}/base/users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = import_ok(c.head + "paths:\n  /users:\n    get: {}\n");
    ASSERT_EQ(got.requests.size(), 1u);
    EXPECT_EQ(got.requests[0].request.url, c.url);
  }
}

TEST(OpenApiImport, SwaggerParametersAndResponses) {
  // An empty title gives an empty name, not the default.
  const auto c = import_ok(R"({"swagger": "2.0", "info": {"title": ""}, "paths": {
    "/upload": {"post": {"parameters": [
        {"name": "file", "in": "formData", "x-example": "f.png"}, {"name": "n", "in": "formData", "example": 2.5},
        {"name": "body", "in": "body", "schema": {"type": "object", "properties": {"a": {"type": "boolean"}}}}],
      "responses": {"204": {"examples": {"text/plain": "t", "application/json": {"ok": 1}}}}}},
    "/schema": {"get": {"responses": {"200": {"schema": {"type": "integer"}}}}},
    "/none": {"get": {"responses": {"200": {"description": "no body"}}}}
  }})");
  EXPECT_EQ(c.name, "");
  ASSERT_EQ(c.requests.size(), 3u);
  // Entries come back in path order: /none, /schema, /upload. A response with no content still
  // gives an example, with no body.
  const auto& none = c.requests[0].request;
  ASSERT_EQ(none.examples.size(), 1u);
  EXPECT_FALSE(none.examples[0].body);
  EXPECT_EQ(yaml_of(c.requests[1].request.examples.at(0).body), "0\n");
  const auto& up = c.requests[2].request;
  EXPECT_EQ(up.body_mode, model::BodyMode::Formdata);
  // Swagger formData parameters become text parts, even the one named "file". x-example and the
  // numeric example 2.5 both become text values.
  EXPECT_EQ(up.form_data, (std::vector<model::FormDataPart>{{"file", "f.png", model::FormDataKind::Text, std::nullopt},
                                                            {"n", "2.5", model::FormDataKind::Text, std::nullopt}}));
  // The body parameter's schema gives the body alongside the form parts. The response examples
  // prefer application/json over text/plain.
  EXPECT_EQ(yaml_of(up.body), "a: true\n");
  EXPECT_EQ(up.examples.at(0).status, 204);
  EXPECT_EQ(yaml_of(up.examples.at(0).body), "ok: 1\n");
}

TEST(OpenApiImport, Refusals) {
  // A document without paths is refused. Unparsable text gives a separate message and carries a
  // detail.
  auto missing = openapi::parse("openapi: 3.0.0\ninfo: {title: x}\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no paths in OpenAPI document");
  auto bad = openapi::parse("openapi: [");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid OpenAPI document");
  EXPECT_TRUE(bad.error().detail);
  // An empty paths map is accepted, with no requests and the default name "openapi-import".
  EXPECT_TRUE(import_ok("openapi: 3.0.0\npaths: {}\n").requests.empty());
  EXPECT_EQ(import_ok("openapi: 3.0.0\npaths: {}\n").name, "openapi-import");
}

// An on-disk entry with only path, method and URL set.
model::RequestEntry existing(const char* path, Method method, const char* url) {
  model::RequestEntry e;
  e.path = path;
  e.request.method = method;
  e.request.url = url;
  return e;
}

// A freshly imported entry. Its name is set to its path, so merged requests can be compared as
// wholes.
ImportEntry imported(const char* path, Method method, const char* url) {
  ImportEntry e;
  e.path = path;
  e.request.method = method;
  e.request.url = url;
  e.request.name = path;
  return e;
}

// An operation counts as already present when method and URL match, ignoring the base,
// path-parameter names and query. That is why GET users/{{userId}}?x=1 matches the existing GET
// users/{{id}}.
TEST(MergeOperations, AddsOnlyNewOperations) {
  const std::vector<model::RequestEntry> have = {
      existing("users/get.yaml", Method::GET, "{{baseUrl}}/users/{{id}}"),
      existing("users/list.yaml", Method::POST, "{{baseUrl}}/users"),
      existing("users/list-2.yaml", Method::PATCH, "{{baseUrl}}/other"),
  };
  ImportedCollection fresh;
  fresh.requests = {
      imported("users/get.yaml", Method::GET, "https://h/users/{{userId}}?x=1"),  // same operation
      imported("users/list.yaml", Method::GET, "https://h/users"),               // new method: -3
      imported("users/list.yaml", Method::PUT, "https://h/users/"),              // taken twice: -4
      imported("new.yaml", Method::GET, "https://h/new"),
      imported("new.yaml", Method::GET, "https://h/new/{{a}}"),
      imported("new.yaml", Method::DELETE, "https://h/n/{{a}}"),
      imported("new.yaml", Method::DELETE, "https://h/n/{{b}}"),  // same key as the one before: both added
  };
  // Only new operations come back, and their paths avoid both existing files and each other.
  // users/list.yaml and list-2 are taken, so the new GET becomes list-3 and the PUT becomes
  // list-4.
  const auto got = sync::merge_operations(have, fresh);
  std::vector<std::string> paths;
  for (const auto& e : got) paths.push_back(e.path + " " + e.request.url);
  EXPECT_EQ(paths, (std::vector<std::string>{"users/list-3.yaml https://h/users", "users/list-4.yaml https://h/users/",
                                             "new.yaml https://h/new", "new-2.yaml https://h/new/{{a}}",
                                             "new-3.yaml https://h/n/{{a}}", "new-4.yaml https://h/n/{{b}}"}));
  // A merged request keeps the imported request unchanged; only its path is renamed.
  EXPECT_EQ(got[0].request, fresh.requests[1].request);
  EXPECT_TRUE(sync::merge_operations(have, ImportedCollection{}).empty());
}

// Runs only when the corpus is present. Both OpenAPI and Swagger files must detect as OpenApi.
// Documents without paths must be refused. Every other document must yield one request per key of
// a path item that parses as a method.
TEST(OpenApiCorpus, EveryDocumentImportsOneRequestPerOperation) {
  if (testing::corpus_missing()) return;
  size_t documents = 0;
  for (const std::string kind : {"openapi", "swagger"}) {
    for (const auto& file : testing::corpus_entries(kind)) {
      SCOPED_TRACE(file.filename().string());
      const std::string text = testing::read_file(file);
      auto format = detect_format(text);
      ASSERT_TRUE(format) << format.error().debug();
      EXPECT_EQ(*format, ImportFormat::OpenApi);
      auto root = text::parse_yaml(text, false);
      ASSERT_TRUE(root) << root.error();
      const text::Node* paths = nullptr;
      for (const auto& [k, v] : (*root)->entries) {
        if (k->text == "paths") paths = v.get();
      }
      auto got = import_collection(*format, text);
      if (!paths) {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, "no paths in OpenAPI document");
        continue;
      }
      ASSERT_TRUE(got) << got.error().debug();
      size_t operations = 0;
      for (const auto& [k, item] : paths->entries) {
        for (const auto& [m, op] : item->entries) operations += model::request::parse_method(m->text).has_value();
      }
      EXPECT_EQ(got->requests.size(), operations);
      testing::expect_writes_and_loads(*got);
      ++documents;
    }
  }
  // At least 38 documents must import, so a shrunken corpus fails.
  EXPECT_GE(documents, 38u);
}

}  // namespace
}  // namespace korvane::import
