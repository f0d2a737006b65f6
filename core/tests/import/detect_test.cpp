// Format detection and the helpers every importer shares.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "import/import.hpp"
#include "import/support.hpp"
#include "text/decode.hpp"
#include "text/yaml.hpp"

namespace korvane::import {
namespace {

// The corpus tests write thousands of request files and load them again; on tmpfs, when the
// machine has one, the flush of every file costs nothing and the binary stays quick.
const bool kTempOnTmpfs = [] {
  // Runs during static initialisation, before any test. TMPDIR is set only when it is unset and
  // /dev/shm is a directory, and setenv is called without overwrite. The error_code overload keeps
  // a failed check from throwing.
  std::error_code ec;
  if (!std::getenv("TMPDIR") && std::filesystem::is_directory("/dev/shm", ec)) ::setenv("TMPDIR", "/dev/shm", 0);
  return true;
}();

// The message every unrecognised input must produce, naming all supported formats.
constexpr const char* kUnknown =
    "cannot detect format (supported: Postman v2.x collection or environment, OpenAPI 3, Swagger 2.0, "
    "Insomnia v4/v5, Bruno .bru request, cURL)";

// curl is matched only in lower case after leading whitespace, followed by a space, a tab or the
// end. A line containing only "post {" wins even inside YAML, so the Bruno check runs before the
// YAML parse, but a list block alone is not enough. openapi must be longer than one character and
// not "2.0". swagger must be the string "2.0", not the number. openapi outranks _type. Only the
// collection type marks Insomnia v5. The Postman schema must be a string, and the
// _postman_variable_scope key counts even when null. The name-plus-values shape is an environment
// only without item, unless info.schema marks a collection.
TEST(DetectFormat, FollowsTheRulesInOrder) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<ImportFormat> format;  // none: unknown_format
  };
  const Case cases[] = {
      {"curl and a URL", "curl https://a.example/x", ImportFormat::Curl},
      {"curl after blank lines and tabs", "\n\n\t  curl https://a.example", ImportFormat::Curl},
      {"curl and a tab", "curl\thttps://a.example", ImportFormat::Curl},
      {"curl alone", "curl", ImportFormat::Curl},
      {"upper-case CURL", "CURL https://a.example", std::nullopt},
      {"curl and a line break", "curl\nhttps://a.example", std::nullopt},
      {"Bruno request", "meta {\n  name: x\n}\nget {\n  url: https://a\n}\n", ImportFormat::BrunoRequest},
      {"Bruno list header only", "meta {\n}\nget [\n]\n", std::nullopt},
      {"YAML with a post { line", "openapi: '3.0.0'\nx: |\n  post {\n", ImportFormat::BrunoRequest},
      {"OpenAPI 3 JSON", R"({"openapi": "3.0.3", "paths": {}})", ImportFormat::OpenApi},
      {"OpenAPI 3.1 YAML", "openapi: 3.1.0\npaths: {}\n", ImportFormat::OpenApi},
      {"openapi 2.0 is not OpenAPI", R"({"openapi": "2.0"})", std::nullopt},
      {"openapi of one character", R"({"openapi": "3"})", std::nullopt},
      {"Swagger quoted", "swagger: \"2.0\"\npaths: {}\n", ImportFormat::OpenApi},
      {"Swagger unquoted is a number", "swagger: 2.0\npaths: {}\n", std::nullopt},
      {"openapi wins over _type", R"({"openapi": "3.0.0", "_type": "export"})", ImportFormat::OpenApi},
      {"Insomnia v4", R"({"_type": "export", "__export_format": 4, "resources": []})", ImportFormat::Insomnia},
      {"Insomnia v5", "type: collection.insomnia.rest/5.0\nname: x\n", ImportFormat::Insomnia},
      {"Insomnia v5 environment file", "type: environment.insomnia.rest/5.0\n", std::nullopt},
      {"Postman collection", R"({"info": {"schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}, "item": []})",
       ImportFormat::PostmanCollection},
      {"Postman schema not a string", R"({"info": {"schema": 2}, "item": []})", std::nullopt},
      {"Postman globals", R"({"_postman_variable_scope": null})", ImportFormat::PostmanEnvironment},
      {"environment by shape", R"({"name": "e", "values": []})", ImportFormat::PostmanEnvironment},
      {"environment shape with item", R"({"name": "e", "values": [], "item": []})", std::nullopt},
      {"environment shape with item and postman info",
       R"({"name": "e", "values": [], "item": [], "info": {"schema": "postman"}})", ImportFormat::PostmanCollection},
      {"tagged marker", "openapi: !v '3.0.0'\npaths: {}\n", ImportFormat::OpenApi},
      {"top-level array", R"([{"openapi": "3.0.0"}])", std::nullopt},
      {"YAML scalar", "hello", std::nullopt},
      {"two YAML documents", "openapi: '3.0.0'\n---\nx: 1\n", std::nullopt},
      {"not YAML", "{ [ :", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = detect_format(c.text);
    if (c.format) {
      ASSERT_TRUE(got) << got.error().debug();
      EXPECT_EQ(*got, *c.format);
    } else {
      ASSERT_FALSE(got) << static_cast<int>(*got);
      EXPECT_EQ(got.error().code, "unknown_format");
      EXPECT_EQ(got.error().message, kUnknown);
    }
  }
}

// A document too deep to read is refused for its depth, not taken for an unknown format.
TEST(DetectFormat, ReportsTheDepthOfDocumentsTooDeepToRead) {
  // Concatenates n copies of piece, used to build inputs nested thousands of levels deep.
  const auto repeat = [](std::string_view piece, size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"Postman folders 10,000 deep",
       R"({"info": {"schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}, "item": )" +
           repeat(R"([{"name": "f", "item": )", 10'000) + "[]" + repeat("}]", 10'000) + "}"},
      {"YAML sequences 10,000 deep", "openapi: '3.0.0'\npaths:\n  " + repeat("- ", 10'000) + "1\n"},
      {"YAML flow mappings 10,000 deep", "x: " + repeat("{a: ", 10'000) + "1" + repeat("}", 10'000) + "\n"},
      {"arrays 100,000 deep", repeat("[", 100'000) + "1" + repeat("]", 100'000)},
  };
  // Each too-deep input must be refused as import_error with the recursion-limit message, and the
  // parser's own text must appear in the detail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = detect_format(c.text);
    ASSERT_FALSE(got) << static_cast<int>(*got);
    EXPECT_EQ(got.error().code, "import_error");
    EXPECT_EQ(got.error().message, "document nests too deeply: recursion limit exceeded");
    ASSERT_TRUE(got.error().detail);
    EXPECT_NE(got.error().detail->find("recursion limit exceeded"), std::string::npos) << *got.error().detail;
  }
}

// A Postman environment is detected but cannot be imported as a collection, and the message points
// to the environment import.
TEST(ImportCollection, RefusesPostmanEnvironments) {
  auto got = import_collection(ImportFormat::PostmanEnvironment, R"({"name": "e", "values": []})");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "import_error");
  EXPECT_EQ(got.error().message, "this file is a Postman environment: use Import environment on the target collection");
}

// One used set is shared, so clashes are numbered from -2 and a raw "list-users" clashes with the
// slug of "List users". An empty name gives "unnamed". "collection" and "environments" get -1 even
// on first use. "a-2" is taken by numbering, so it becomes a-2-2. In "Grüße  x", ü, ß and each
// space become one '-' apiece.
TEST(EntryPath, NumbersClashesWithinOneImport) {
  std::set<std::string> used;
  EXPECT_EQ(entry_path(used, "users", "List users"), "users/list-users.yaml");
  EXPECT_EQ(entry_path(used, "users", "List users"), "users/list-users-2.yaml");
  EXPECT_EQ(entry_path(used, "users", "list-users"), "users/list-users-3.yaml");
  EXPECT_EQ(entry_path(used, "", ""), "unnamed.yaml");
  EXPECT_EQ(entry_path(used, "", "Collection"), "collection-1.yaml");
  EXPECT_EQ(entry_path(used, "", "Environments"), "environments-1.yaml");
  EXPECT_EQ(entry_path(used, "", "a"), "a.yaml");
  EXPECT_EQ(entry_path(used, "", "a"), "a-2.yaml");
  EXPECT_EQ(entry_path(used, "", "a-2"), "a-2-2.yaml");
  EXPECT_EQ(entry_path(used, "", "Grüße  x"), "gr--e--x.yaml");
}

// The name is trimmed and matched case-insensitively, but the refusal message upper-cases the
// untrimmed input, so " trace" reports "' TRACE'".
TEST(ParseMethod, AcceptsTheSevenInAnyCase) {
  EXPECT_EQ(parse_method("  patch ").value(), model::Method::PATCH);
  EXPECT_EQ(parse_method("Get").value(), model::Method::GET);
  auto fetch = parse_method("fetch");
  ASSERT_FALSE(fetch);
  EXPECT_EQ(fetch.error().code, "import_error");
  EXPECT_EQ(fetch.error().message, "unsupported method 'FETCH'");
  EXPECT_EQ(parse_method(" trace").error().message, "unsupported method ' TRACE'");
}

// Builds a String node directly, the form GraphQL variables take when they are stored as text.
text::Node string_node(std::string s) {
  text::Node n;
  n.kind = text::Node::Kind::String;
  n.text = std::move(s);
  return n;
}

// null, blank text, the text "{}" and the empty object all omit the variables key. Text holding
// JSON is parsed, while other text is kept as a string. Object keys are written sorted ("z", "a" →
// "a", "z"). An empty array, numbers and booleans are kept.
TEST(GraphqlBody, KeepsOnlyMeaningfulVariables) {
  struct Case {
    const char* name;
    std::optional<std::string> json;  // the variables as a JSON text of the value; none: absent
    std::string yaml;
  };
  const Case cases[] = {
      {"absent", std::nullopt, "query: q\n"},
      {"null", "null", "query: q\n"},
      {"text holding an object", R"("{\"b\": 1, \"a\": [true]}")", "query: q\nvariables:\n  a:\n  - true\n  b: 1\n"},
      {"text not JSON", R"("not json")", "query: q\nvariables: not json\n"},
      {"blank text", R"("  ")", "query: q\n"},
      {"text {}", R"("{}")", "query: q\n"},
      {"empty object", "{}", "query: q\n"},
      {"object", R"({"z": 1, "a": 2})", "query: q\nvariables:\n  a: 2\n  z: 1\n"},
      {"empty array", "[]", "query: q\nvariables: []\n"},
      {"number", "5", "query: q\nvariables: 5\n"},
      {"boolean", "false", "query: q\nvariables: false\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const text::Node* vars = nullptr;
    text::NodePtr parsed;
    if (c.json) {
      // The case JSON is parsed here and the node is owned by parsed, so vars stays valid through
      // the graphql_body call.
      parsed = *text::parse_json(*c.json);
      vars = parsed.get();
    }
    EXPECT_EQ(text::write_yaml(graphql_body("q", vars)), c.yaml);
  }
  // An empty query is still written as an explicit empty string.
  const auto empty_query = graphql_body("", nullptr);
  EXPECT_EQ(text::write_yaml(empty_query), "query: ''\n");
  const auto s = string_node("{\"x\":1}");
  EXPECT_EQ(text::write_yaml(graphql_body("q", &s)), "query: q\nvariables:\n  x: 1\n");
}

}  // namespace
}  // namespace korvane::import
