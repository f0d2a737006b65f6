/*
 * Builds collections from request YAML and checks what openapi_yaml and collection_openapi
 * produce: the fixed header keys, servers taken from URL variables, paths with template variables
 * turned into path parameters, operation ids, tags from folders, responses from examples, security
 * schemes, and warnings for what is dropped. Comparisons are on the whole YAML text or on
 * substrings of it.
 */
#include "export/openapi.hpp"

#include <gtest/gtest.h>

#include "model/request.hpp"
#include "text/yaml.hpp"

namespace korvane::export_::openapi {
namespace {

using model::Collection;
using model::RequestEntry;

model::Request request(const std::string& yaml) {
  auto r = model::request::read_request_yaml(yaml);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : model::Request{};
}

Collection collection(std::vector<std::pair<std::string, std::string>> files, std::string name = "Shop") {
  Collection c;
  c.meta.name = std::move(name);
  for (auto& [path, yaml] : files) c.requests.push_back(RequestEntry{path, request(yaml)});
  return c;
}

// When the export fails this records a failure and returns empty text, so later find() checks fail
// visibly instead of reading a missing value.
std::string yaml_of(const Collection& c) {
  auto out = openapi_yaml(c);
  EXPECT_TRUE(out);
  return out ? out->text : "";
}

TEST(OpenApiExport, AnEmptyCollectionHasOnlyTheThreeKeys) {
  Collection c = collection({});
  // Notes made only of whitespace add no description, and with no requests there are no servers or
  // components keys.
  c.meta.notes = " \n\t";
  EXPECT_EQ(yaml_of(c),
            "openapi: '3.0.3'\n"
            "info:\n"
            "  title: Shop\n"
            "  version: '1.0.0'\n"
            "paths: {}\n");
}

TEST(OpenApiExport, WritesOperationsInTheDocumentsOrder) {
  Collection c = collection({
      {"users/admin/get.yaml",
       "name: Get user\nnotes: '  Loads one.  '\nmethod: GET\nurl: '{{baseUrl}}/users/{{id}}'\n"
       "headers:\n  X-Trace: t1\n  Authorization: Bearer x\n  content-type: text/plain\n"
       "params:\n  verbose: 'true'\n"
       "examples:\n- name: found\n  status: 200\n  body:\n    id: 1\n- name: again\n  status: 200\n"
       "- name: missing\n  status: 404\n"
       "auth:\n  type: apikey\n  key: api_key\n  value: secret-value\n  in: query\n"},
  });
  c.meta.notes = "Docs\n";
  c.meta.variables = {{"baseUrl", model::VariableValue::plain("https://h")}};
  // Tracing the URL '{{baseUrl}}/users/{{id}}': it becomes server '{baseUrl}' with the collection
  // value as default, and path '/users/{id}' with a required path parameter. Authorization and
  // content-type headers are not listed, only X-Trace. Of the two 200 examples, only the first,
  // "found", is kept. The api key value is not written.
  EXPECT_EQ(yaml_of(c),
            "openapi: '3.0.3'\n"
            "info:\n"
            "  title: Shop\n"
            "  description: Docs\n"
            "  version: '1.0.0'\n"
            "servers:\n"
            "- url: '{baseUrl}'\n"
            "  variables:\n"
            "    baseUrl:\n"
            "      default: https://h\n"
            "paths:\n"
            "  '/users/{id}':\n"
            "    get:\n"
            "      operationId: get-user\n"
            "      summary: Get user\n"
            "      description: Loads one.\n"
            "      tags:\n"
            "      - users/admin\n"
            "      parameters:\n"
            "      - name: id\n"
            "        in: path\n"
            "        required: true\n"
            "        schema:\n"
            "          type: string\n"
            "      - name: verbose\n"
            "        in: query\n"
            "        schema:\n"
            "          type: string\n"
            "        example: 'true'\n"
            "      - name: X-Trace\n"
            "        in: header\n"
            "        schema:\n"
            "          type: string\n"
            "        example: t1\n"
            "      responses:\n"
            "        '200':\n"
            "          description: found\n"
            "          content:\n"
            "            application/json:\n"
            "              example:\n"
            "                id: 1\n"
            "        '404':\n"
            "          description: missing\n"
            "      security:\n"
            "      - apiKeyAuth: []\n"
            "components:\n"
            "  securitySchemes:\n"
            "    apiKeyAuth:\n"
            "      type: apiKey\n"
            "      name: api_key\n"
            "      in: query\n");
}

// Two requests share GET /users/{id}: the first is kept, and the second is named in the warning
// and absent from the YAML. "List users" and "list users" give the same slug, so the later one
// gets the suffix -2 even though method and path differ.
TEST(OpenApiExport, DuplicatesAreSkippedWithAWarningAndIdsStayUnique) {
  const Collection c = collection({
      {"a.yaml", "name: Get user\nmethod: GET\nurl: '{{baseUrl}}/users/{{id}}'\n"},
      {"b.yaml", "name: Get user copy\nmethod: GET\nurl: '{{baseUrl}}/users/{{id}}'\n"},
      {"c.yaml", "name: List users\nmethod: GET\nurl: https://h/a\n"},
      {"d.yaml", "name: list users\nmethod: POST\nurl: https://h/b\n"},
  });
  const auto doc = collection_openapi(c);
  EXPECT_EQ(doc.warnings,
            std::vector<std::string>{"GET /users/{id} appears more than once; kept the first (“Get user copy” skipped)"});
  const std::string yaml = text::write_yaml(doc.document);
  EXPECT_NE(yaml.find("operationId: list-users\n"), std::string::npos);
  EXPECT_NE(yaml.find("operationId: list-users-2\n"), std::string::npos);
  EXPECT_EQ(yaml.find("Get user copy"), std::string::npos);
  // One server per base; the keychain-free fallback for a variable without a value.
  EXPECT_NE(yaml.find("servers:\n- url: '{baseUrl}'\n  variables:\n    baseUrl:\n      default: http://localhost\n"
                      "- url: https://h\npaths:"),
            std::string::npos)
      << yaml;
}

// Neither password, token nor the secret variable's key may appear, not even the word username.
// Basic and bearer auth become http schemes with only their scheme name.
TEST(OpenApiExport, SecretsNeverAppear) {
  Collection c = collection({
      {"a.yaml", "name: A\nmethod: GET\nurl: '{{baseUrl}}/a'\nauth:\n  type: basic\n  username: u\n  password: pw-123\n"},
      {"b.yaml", "name: B\nmethod: GET\nurl: '{{baseUrl}}/b'\nauth:\n  type: bearer\n  token: tok-456\n"},
  });
  c.meta.variables = {{"baseUrl", model::VariableValue::secret("acct-789")}};
  const std::string yaml = yaml_of(c);
  for (const char* secret : {"pw-123", "tok-456", "acct-789", "username"}) EXPECT_EQ(yaml.find(secret), std::string::npos) << secret;
  EXPECT_NE(yaml.find("    basicAuth:\n      type: http\n      scheme: basic\n    bearerAuth:\n      type: http\n      scheme: bearer\n"),
            std::string::npos)
      << yaml;
}

TEST(OpenApiExport, BodyContentTypes) {
  struct Case {
    const char* body;
    const char* type;
  };
  const Case cases[] = {
      {"  a: 1\n", "application/json"},
      {" '{\"a\":1}'\n", "application/json"},
      {" '[1, 2]'\n", "application/json"},
      {" hello\n", "text/plain"},
      {" 5\n", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A case that starts with exactly one space is an inline scalar after "body:"; otherwise it
    // goes on a new line as a block. For example, "  a: 1" becomes a map, so JSON; the quoted
    // texts that hold a JSON object or array are JSON too; plain text and a number are text/plain.
    const auto col = collection({{"a.yaml", std::string("name: A\nmethod: POST\nurl: /a\nbody:") +
                                                (c.body[0] == ' ' && c.body[1] != ' ' ? "" : "\n") + c.body}});
    const std::string yaml = yaml_of(col);
    EXPECT_NE(yaml.find(std::string("requestBody:\n        content:\n          ") + c.type + ":\n"), std::string::npos)
        << yaml;
  }
}

// What an OpenAPI reader refuses is left out: a status that is no HTTP status.
TEST(OpenApiExport, AnExampleWithoutAnHttpStatusIsLeftOutWithAWarning) {
  // Status 0 is left out with a warning, and responses fall back to a 200 with description OK.
  const auto doc = collection_openapi(
      collection({{"a.yaml", "name: A\nmethod: GET\nurl: /a\nexamples:\n- name: imported\n  status: 0\n"}}));
  EXPECT_EQ(doc.warnings,
            std::vector<std::string>{"GET /a: example “imported” has status 0, which is not an HTTP status; left out"});
  EXPECT_NE(text::write_yaml(doc.document).find("responses:\n        '200':\n          description: OK\n"),
            std::string::npos);
}

}  // namespace
}  // namespace korvane::export_::openapi
