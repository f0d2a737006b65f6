/*
 * Table-driven checks of four template URL helpers: splitting a URL into base, path, leading
 * variable and query; rewriting references into OpenAPI segments; normalizing paths; and building
 * an operation key from a method and a URL. Each case runs under SCOPED_TRACE, so a failure names
 * the input that caused it.
 */
#include "model/template_url.hpp"

#include <gtest/gtest.h>

namespace korvane::model::template_url {
namespace {

// A closed leading {{name}} becomes the base "{name}", with the trimmed name as the variable. An
// unclosed one leaves the base empty and stays in the path. The first '?' ends the path, and the
// rest, including any later '?', is the query. For example, "{{ baseUrl }}users?a=1?b=2" gives
// base "{baseUrl}", path "/users" and query "a=1?b=2".
TEST(TemplateUrl, SplitsBasePathVariableAndQuery) {
  struct Case {
    const char* url;
    const char* base;
    const char* path;
    std::optional<std::string> variable;
    std::optional<std::string> query;
  };
  // A trailing '?' gives an engaged but empty query, as in "x?", which differs from having no
  // query. Fragments and doubled slashes stay in the path untouched.
  const Case cases[] = {
      {"https://host:8443/api/users?page=2", "https://host:8443", "/api/users", std::nullopt, "page=2"},
      {"{{baseUrl}}/users/{{id}}", "{baseUrl}", "/users/{{id}}", "baseUrl", std::nullopt},
      {"{{ baseUrl }}users?a=1?b=2", "{baseUrl}", "/users", "baseUrl", "a=1?b=2"},
      {"{{baseUrl}}", "{baseUrl}", "/", "baseUrl", std::nullopt},
      {"{{baseUrl/users", "", "/{{baseUrl/users", std::nullopt, std::nullopt},
      {"https://host", "https://host", "/", std::nullopt, std::nullopt},
      {"users/1", "", "/users/1", std::nullopt, std::nullopt},
      {"/redirect?to=https://host/x", "", "/redirect", std::nullopt, "to=https://host/x"},
      {"", "", "/", std::nullopt, std::nullopt},
      {"x?", "", "/x", std::nullopt, ""},
      // "://" counts anywhere before the query, not only after a scheme at the start.
      {"api/proxy://inner/p", "api/proxy://inner", "/p", std::nullopt, std::nullopt},
      // Never looked for behind a leading reference, closed or not.
      {"{{a}}://h/x", "{a}", "/://h/x", "a", std::nullopt},
      {"{{a://h/x", "", "/{{a://h/x", std::nullopt, std::nullopt},
      {"https://h/a#frag", "https://h", "/a#frag", std::nullopt, std::nullopt},
      {"https://h/a//b/", "https://h", "/a//b/", std::nullopt, std::nullopt},
      {"{{}}/x", "{}", "/x", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const SplitUrl got = split_template_url(c.url);
    EXPECT_EQ(got.base, c.base);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.variable, c.variable);
    EXPECT_EQ(got.query, c.query);
  }
}

// Double-brace references are trimmed and rewritten with single braces. Single-brace ones are
// kept, and their raw text, spaces included, becomes the name. Each name is listed once in
// first-seen order, so two uses of "id" give {"id"}. An unclosed "{{" or "{" stays as text and
// adds no name.
TEST(TemplateUrl, ConvertsReferencesToOpenApiSegments) {
  struct Case {
    const char* path;
    const char* converted;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"/a/{{id}}/b/{{ id }}", "/a/{id}/b/{id}", {"id"}},
      {"/pets/{petId}", "/pets/{petId}", {"petId"}},
      {"/a/{{}}", "/a/{}", {""}},
      {"/u/{{ user }}/p/{post}/{{x", "/u/{user}/p/{post}/{{x", {"user", "post"}},
      {"/a/{{b}}/c/{{d", "/a/{b}/c/{{d", {"b"}},
      {"/a/{open", "/a/{open", {}},
      {"/{ x }/{}", "/{ x }/{}", {" x ", ""}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const OpenApiPath got = openapi_path(c.path);
    EXPECT_EQ(got.path, c.converted);
    EXPECT_EQ(got.names, c.names);
  }
}

// Every closed brace segment collapses to "{}", even "{x/y}", which holds a slash. A trailing
// slash goes, a missing leading slash is added, and a path of only slashes becomes "/". An
// unclosed brace and inner doubled slashes are kept.
TEST(TemplateUrl, NormalizesPaths) {
  struct Case {
    const char* path;
    const char* normalized;
  };
  const Case cases[] = {
      {"", "/"},          {"/", "/"},
      {"///", "/"},       {"users/{id}/", "/users/{}"},
      {"/a/{x/y}/b", "/a/{}/b"}, {"/users/{{ id }}", "/users/{}"},
      {"/a/{open", "/a/{open"},  {"/a//b", "/a//b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(normalize_path(c.path), c.normalized);
  }
}

// URLs that differ only in base, reference names, a trailing slash or a query share one key. So
// "{{baseUrl}}/users/{{ id }}/" and "/users/{userId}?x=1" both map to "GET /users/{}".
TEST(TemplateUrl, OperationKeysIgnoreBaseNamesTrailingSlashAndQuery) {
  EXPECT_EQ(operation_key(Method::POST, "https://host:8443/api/orders/"), "POST /api/orders");
  EXPECT_EQ(operation_key(Method::GET, "{{baseUrl}}/users/{{ id }}/"), "GET /users/{}");
  EXPECT_EQ(operation_key(Method::GET, "/users/{userId}?x=1"), "GET /users/{}");
  EXPECT_EQ(operation_key(Method::OPTIONS, "{{baseUrl}}"), "OPTIONS /");
  EXPECT_EQ(operation_key(Method::DELETE, "users"), "DELETE /users");
}

}  // namespace
}  // namespace korvane::model::template_url
