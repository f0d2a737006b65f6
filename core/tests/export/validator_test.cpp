// Exported documents are read by a real OpenAPI validator (an npm package kept for the tests).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "export/openapi.hpp"
#include "export/validator.hpp"
#include "model/request.hpp"
#include "support/temp_tree.hpp"

namespace korvane::export_::openapi {
namespace {

using testing::validate;

// A parse failure records a test failure and returns a default Request, so the export still runs.
model::Request request(const std::string& yaml) {
  auto r = model::request::read_request_yaml(yaml);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : model::Request{};
}

TEST(OpenApiExportValidator, EveryExportIsAValidDocument) {
  korvane::testing::TempTree tree;
  // collections[0] has only a name and no requests: the smallest document the export can write.
  std::vector<model::Collection> collections(3);
  collections[0].meta.name = "Empty";

  auto& rich = collections[1];
  rich.meta.name = "Rich: every feature";
  rich.meta.notes = "Notes";
  rich.meta.variables = {{"baseUrl", model::VariableValue::plain("https://api.example.test")},
                         {"other", model::VariableValue::secret("acct")}};
  // These cover the same variable twice in one path, a status 0 example, a duplicate operation, a
  // secret variable as a server, an absolute URL with port and query, non-JSON bodies, and names
  // such as '200', yes and '' that YAML would otherwise read as a number, a boolean or nothing.
  const std::pair<const char*, const char*> files[] = {
      {"users/get.yaml", "name: Get user\nmethod: GET\nurl: '{{baseUrl}}/users/{{id}}/friends/{{id}}'\n"
                         "params:\n  q: x\nheaders:\n  X-Trace: t\n  Authorization: a\n"
                         "examples:\n- name: ok\n  status: 200\n  body: {id: 1}\n- name: zero\n  status: 0\n"
                         "- name: gone\n  status: 410\n  body: gone\n"},
      {"users/dup.yaml", "name: Get user\nmethod: GET\nurl: '{{baseUrl}}/users/{{id}}/friends/{{id}}'\n"},
      {"users/post.yaml", "name: Create user\nmethod: POST\nurl: '{{other}}/users'\nbody: '{\"a\": 1}'\n"
                          "auth:\n  type: apikey\n  key: X-Key\n  value: v\n  in: header\n"},
      {"text.yaml", "name: Text\nmethod: PUT\nurl: https://h:8443/t?x=1\nbody: hello\n"
                    "auth:\n  type: basic\n  username: u\n  password: p\n"},
      {"num.yaml", "name: Number\nmethod: PATCH\nurl: /n\nbody: 5\nauth:\n  type: bearer\n  token: t\n"},
      {"list.yaml", "name: '200'\nmethod: DELETE\nurl: '{{baseUrl}}'\nbody: [1, true, null]\n"},
      {"head.yaml", "name: yes\nmethod: HEAD\nurl: '{{baseUrl}}/h'\n"},
      {"options.yaml", "name: ''\nmethod: OPTIONS\nurl: '{{baseUrl}}/o'\n"},
  };
  for (const auto& [path, yaml] : files) rich.requests.push_back({path, request(yaml)});

  auto& quoted = collections[2];
  quoted.meta.name = "1.0";
  // Spaces inside the braces, the same variable twice, and no base before it; the collection name
  // "1.0" would read as a number unless quoted.
  quoted.requests.push_back({"a.yaml", request("name: 'null'\nmethod: GET\nurl: '{{ id }}/{{ id }}'\n")});

  std::vector<std::filesystem::path> written;
  for (size_t i = 0; i < collections.size(); ++i) {
    auto yaml = openapi_yaml(collections[i]);
    ASSERT_TRUE(yaml);
    written.push_back(tree.root() / ("doc" + std::to_string(i) + ".yaml"));
    std::ofstream(written.back()) << yaml->text;
  }
  // All files go to a single node run, so ok holds only if every document passes. The output is
  // shown when it does not.
  const auto [ok, output] = validate(written);
  EXPECT_TRUE(ok) << output;
}

// An example value with a "$ref" key anywhere inside would be read as a reference to components the
// document does not have: such an example is left out with a warning, and the document validates.
TEST(OpenApiExportValidator, ExamplesHoldingARefKeyAreLeftOut) {
  korvane::testing::TempTree tree;
  model::Collection c;
  c.meta.name = "Refs";
  c.requests.push_back({"create.yaml", request("name: Create user\nmethod: POST\nurl: https://h/users\n"
                                                "body: {$ref: '#/components/examples/user/value'}\n"
                                                "examples:\n- name: created\n  status: 201\n"
                                                "  body: {user: {links: [{$ref: '#/components/schemas/Link'}]}}\n"
                                                "- name: bad\n  status: 400\n  body: {error: x}\n")});
  c.requests.push_back({"text.yaml", request("name: Text ref\nmethod: PUT\nurl: https://h/t\n"
                                              "body: '{\"$ref\": \"#/x\"}'\n")});
  auto yaml = openapi_yaml(c);
  ASSERT_TRUE(yaml);
  // The request body counts as an example named after the request, and its warning comes before
  // those of the listed examples.
  EXPECT_EQ(yaml->warnings,
            (std::vector<std::string>{
                "POST /users: example “Create user” holds a $ref key, which OpenAPI tools read as a reference; left out",
                "POST /users: example “created” holds a $ref key, which OpenAPI tools read as a reference; left out"}));
  // Both $ref values point into components, and the export writes no components section, so these
  // examples could not resolve.
  EXPECT_EQ(yaml->text.find("components"), std::string::npos) << yaml->text;
  // The example without a $ref key stays; a text that merely reads like one is a text, and stays too.
  EXPECT_NE(yaml->text.find("error: x"), std::string::npos) << yaml->text;
  // This body is a quoted string, not a map, so it is kept as text even though it reads like a
  // reference.
  EXPECT_NE(yaml->text.find("#/x"), std::string::npos) << yaml->text;

  const auto file = tree.root() / "refs.yaml";
  std::ofstream(file) << yaml->text;
  const auto [ok, output] = validate({file});
  EXPECT_TRUE(ok) << output << yaml->text;
}

}  // namespace
}  // namespace korvane::export_::openapi
