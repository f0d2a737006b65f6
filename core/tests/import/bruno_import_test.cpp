// Bruno request conversion and collection folder import.
#include <gtest/gtest.h>
#include <unistd.h>

#include "import/bruno.hpp"
#include "import/support.hpp"
#include "text/yaml.hpp"

namespace korvane::import::bruno {
namespace {

using korvane::testing::TempTree;
using model::Auth;

// Parses the text with Bru::parse and converts it with "fallback" as the default request name. On
// failure it records a non-fatal expectation and returns a default Request, so one bad case does
// not abort the whole test.
model::Request convert(const std::string& text, model::Variables& vars, const Inherited& inherited = {}) {
  auto r = request_from(Bru::parse(text), "fallback", inherited, vars);
  EXPECT_TRUE(r) << r.error().debug();
  return r ? *r : model::Request{};
}

// Overload for cases that never inspect the variables: each call gets its own empty set.
model::Request convert(const std::string& text) {
  model::Variables vars;
  return convert(text, vars);
}

// Covers the URL rewrite, query merging, path parameters and docs. ":id" in the path becomes
// "{{id}}", and the query string and the "#f" fragment are dropped from the stored url. Query
// entries come from both query blocks.
TEST(BrunoRequest, ConvertsNameUrlAndParameters) {
  model::Variables vars{{"kept", model::VariableValue::plain("old")}};
  // Traced: params:query gives a=1 and b=2, then the later query block sets a=3, so the result is
  // a=3, b=2. Path parameters go into vars: id=42 is added, while kept=new is discarded because
  // kept already exists.
  const auto r = convert(
      "meta {\n  name: Get user\n}\nget {\n  url: {{baseUrl}}/users/:id?expand=1#f\n}\n"
      "params:query {\n  a: 1\n  b: 2\n}\nquery {\n  a: 3\n}\nparams:path {\n  id: 42\n  kept: new\n}\n"
      "docs {\n  \n  Some docs\n}\n",
      vars);
  EXPECT_EQ(r.name, "Get user");
  EXPECT_EQ(r.method, model::Method::GET);
  EXPECT_EQ(r.url, "{{baseUrl}}/users/{{id}}");
  // The plain query block wins over params:query for the same key.
  EXPECT_EQ(r.params, (model::TextMap{{"a", "3"}, {"b", "2"}}));
  EXPECT_EQ(r.notes, "Some docs");
  EXPECT_EQ(vars.at("id"), model::VariableValue::plain("42"));
  // Variables already present are not overwritten by path-parameter values.
  EXPECT_EQ(vars.at("kept"), model::VariableValue::plain("old"));
  // Without any body setting the mode stays Auto and no body is attached.
  EXPECT_EQ(r.body_mode, model::BodyMode::Auto);
  EXPECT_FALSE(r.body);
}

// Shows when the converter falls back to a default and when it refuses a request.
TEST(BrunoRequest, FallsBackAndFails) {
  // A blank meta name falls back to the name argument passed to request_from.
  EXPECT_EQ(convert("meta {\n  name: \n}\npost {\n}\n").name, "fallback");
  model::Variables vars;
  // Method block names match case-sensitively, so "GET {" leaves the request without a method
  // block.
  auto none = request_from(Bru::parse("meta {\n}\nGET {\n}\n"), "x", {}, vars);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "bru request without a method block (get, post, ...)");
  // "trace" is taken as a method block but refused later, and the refusal upper-cases the method
  // name.
  auto trace = request_from(Bru::parse("trace {\n  url: x\n}\n"), "x", {}, vars);
  ASSERT_FALSE(trace);
  EXPECT_EQ(trace.error().message, "unsupported method 'TRACE'");
  // A list block counts as the method block too, and a second method block also counts for lookups.
  EXPECT_EQ(convert("get [\n]\n").method, model::Method::GET);
  // The url comes from the second get block because the first has none.
  EXPECT_EQ(convert("get {\n}\nget {\n  url: u\n}\n").url, "u");
}

// Each row pairs a Bruno body mode with the resulting BodyMode, the body serialised as YAML, and
// the headers.
TEST(BrunoRequest, BodiesByMode) {
  struct Case {
    const char* name;
    std::string text;
    model::BodyMode mode;
    std::string body_yaml;  // "" for no body
    model::TextMap headers;
  };
  // A Content-Type is added only when no header of that name exists in any letter case
  // ("content-TYPE" stops it). formUrlEncoded drops "~" entries, joins the rest with newlines and
  // keeps "x y" unencoded; an empty block gives an empty string body, not none. GraphQL vars are
  // parsed into a mapping. Mode "none" ignores an existing body:json block. The unrecognised
  // spelling "multipart-form" falls back to Auto.
  const Case cases[] = {
      {"json", "post {\n  body: json\n}\nbody:json {\n  {\"a\": 1}\n}\n", model::BodyMode::Raw, "'{\"a\": 1}'\n",
       {{"Content-Type", "application/json"}}},
      {"json without block", "post {\n  body: json\n}\n", model::BodyMode::Raw, "", {{"Content-Type", "application/json"}}},
      {"own content type kept", "post {\n  body: json\n}\nheaders {\n  content-TYPE: text/csv\n}\n", model::BodyMode::Raw, "",
       {{"content-TYPE", "text/csv"}}},
      {"text", "post {\n  body: text\n}\nbody:text {\n  hi\n}\n", model::BodyMode::Raw, "hi\n", {{"Content-Type", "text/plain"}}},
      {"xml", "post {\n  body: xml\n}\n", model::BodyMode::Raw, "", {{"Content-Type", "application/xml"}}},
      {"sparql", "post {\n  body: sparql\n}\n", model::BodyMode::Raw, "", {{"Content-Type", "application/sparql-query"}}},
      {"form url-encoded", "post {\n  body: formUrlEncoded\n}\nbody:form-urlencoded {\n  a: 1\n  ~b: 2\n  c: x y\n}\n",
       model::BodyMode::Urlencoded, "\"a=1\\nc=x y\"\n", {}},
      {"form url-encoded empty", "post {\n  body: formUrlEncoded\n}\n", model::BodyMode::Urlencoded, "''\n", {}},
      {"graphql", "post {\n  body: graphql\n}\nbody:graphql {\n  { me }\n}\nbody:graphql:vars {\n  {\"id\": 1}\n}\n",
       model::BodyMode::Graphql, "query: '{ me }'\nvariables:\n  id: 1\n", {}},
      {"graphql without vars", "post {\n  body: graphql\n}\n", model::BodyMode::Graphql, "query: ''\n", {}},
      {"none", "post {\n  body: none\n}\nbody:json {\n  {}\n}\n", model::BodyMode::Auto, "", {}},
      {"unknown", "post {\n  body: multipart-form\n}\n", model::BodyMode::Auto, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = convert(c.text);
    EXPECT_EQ(r.body_mode, c.mode);
    // Bodies are compared through their YAML text; "" means no body, which differs from "''", a
    // present empty string.
    EXPECT_EQ(r.body ? text::write_yaml(*r.body) : "", c.body_yaml);
    EXPECT_EQ(r.headers, c.headers);
  }
}

// Relative @file paths are resolved against inherited.base_dir, while absolute ones are kept. A
// "|"-separated list yields one part per non-blank entry, in order. @file() yields no part at all,
// and "~off" is dropped.
TEST(BrunoRequest, MultipartPartsAndFileBodies) {
  Inherited inherited;
  inherited.base_dir = "/base";
  model::Variables vars;
  const auto r = convert(
      "post {\n  body: multipartForm\n}\nbody:multipart-form {\n"
      "  avatar: @file(img/a.png) @contentType(image/png)\n  many: @file(a.png| /abs/b.png |)\n"
      "  none: @file()\n  text: hello @contentType()\n  plain:  x \n  ~off: y\n}\n",
      vars, inherited);
  using model::FormDataKind;
  using model::FormDataPart;
  // "text" gets an empty content type from @contentType(), whereas "plain" has none (nullopt), and
  // its padded value " x " is trimmed.
  EXPECT_EQ(r.body_mode, model::BodyMode::Formdata);
  EXPECT_EQ(r.form_data, (std::vector<FormDataPart>{
                             {"avatar", "/base/img/a.png", FormDataKind::File, "image/png"},
                             {"many", "/base/a.png", FormDataKind::File, std::nullopt},
                             {"many", "/abs/b.png", FormDataKind::File, std::nullopt},
                             {"text", "hello", FormDataKind::Text, ""},
                             {"plain", "x", FormDataKind::Text, std::nullopt},
                         }));
  // A file body, an unsupported auth mode and unimported blocks each add a line to the notes after
  // the docs text.
  const auto file = convert("docs {\n  D\n}\npost {\n  body: file\n  auth: digest\n}\nassert {\n}\nvars:pre-request {\n}\n");
  EXPECT_EQ(file.notes,
            "D\nBruno auth 'digest' is not supported; auth left empty.\n"
            "Bruno body:file was not imported; attach the file again in Korvane.\n"
            "Bruno blocks not imported: vars:pre-request, assert.");
  // An unsupported auth mode leaves the request without auth rather than failing the conversion.
  EXPECT_FALSE(file.auth);
}

// The inherited Bearer auth is used only for mode "inherit". An absent auth line behaves like
// "none", basic without a password gets "", and placement "queryparams" maps to Query.
TEST(BrunoRequest, AuthModes) {
  Inherited inherited;
  inherited.auth = Auth{Auth::Bearer{"inh"}};
  struct Case {
    const char* name;
    std::string text;
    std::optional<Auth> auth;
  };
  const Case cases[] = {
      {"none", "get {\n  auth: none\n}\n", std::nullopt},
      {"absent", "get {\n}\n", std::nullopt},
      {"basic", "get {\n  auth: basic\n}\nauth:basic {\n  username: u\n}\n", Auth{Auth::Basic{"u", ""}}},
      {"bearer", "get {\n  auth: bearer\n}\nauth:bearer {\n  token: t\n}\n", Auth{Auth::Bearer{"t"}}},
      {"apikey header", "get {\n  auth: apikey\n}\nauth:apikey {\n  key: k\n  value: v\n  placement: header\n}\n",
       Auth{Auth::ApiKey{"k", "v", model::ApiKeyLocation::Header}}},
      {"apikey query", "get {\n  auth: apikey\n}\nauth:apikey {\n  key: k\n  value: v\n  placement: queryparams\n}\n",
       Auth{Auth::ApiKey{"k", "v", model::ApiKeyLocation::Query}}},
      {"inherit", "get {\n  auth: inherit\n}\n", Auth{Auth::Bearer{"inh"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Variables vars;
    // Each case gets fresh variables so no case sees values added by another.
    EXPECT_EQ(convert(c.text, vars, inherited).auth, c.auth);
  }
}

// Script blocks are trimmed, and the tests block lands in post_response.
TEST(BrunoRequest, Scripts) {
  const auto r = convert("get {\n}\nscript:pre-request {\n  a();  \n}\ntests {\n  t();\n}\n");
  EXPECT_EQ(r.script.pre_request, "a();");
  EXPECT_EQ(r.script.post_response, "t();");
  // With both post-response and tests, post-response comes first and a blank line separates them.
  // A whitespace-only pre-request becomes empty.
  const auto both = convert("get {\n}\nscript:post-response {\n  p();\n}\ntests {\n  t();\n}\nscript:pre-request {\n   \n}\n");
  EXPECT_EQ(both.script.post_response, "p();\n\nt();");
  EXPECT_EQ(both.script.pre_request, "");
}

// A single pasted request becomes a collection named "bruno-import". The entry path is the slug of
// the meta name ("Get user" → "get-user.yaml"), and path parameters land in the collection
// variables.
TEST(BrunoParse, PastedRequest) {
  auto got = parse("meta {\n  name: Get user\n}\nget {\n  url: /u/:id\n}\nparams:path {\n  id: 1\n}\n");
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(got->name, "bruno-import");
  ASSERT_EQ(got->requests.size(), 1u);
  EXPECT_EQ(got->requests[0].path, "get-user.yaml");
  EXPECT_EQ(got->variables.at("id"), model::VariableValue::plain("1"));
  // Without a meta name, a pasted request is named "request".
  auto unnamed = parse("post {\n}\n");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->requests[0].request.name, "request");
}

// A small collection folder with the features a folder import combines.
void write_fixture(const TempTree& t) {
  // The name is padded to test trimming, and the ignore list mixes a folder name with a non-string
  // entry.
  t.write("bruno.json", R"({"name": "  Shop API  ", "ignore": ["dist", 3]})");
  // Collection-level headers, apikey auth, variables, docs and a pre-request script, all of which
  // the folder import folds into the collection or its requests.
  t.write("collection.bru",
          "headers {\n  X-App: shop\n  X-Over: collection\n}\nauth {\n  mode: apikey\n}\nauth:apikey {\n  key: K\n  value: V\n}\n"
          "vars:pre-request {\n  host: h\n}\ndocs {\n  Collection docs\n}\nscript:pre-request {\n  pre();\n}\n");
  // B.bru and a.bru share the name "List", so their entry paths must be numbered apart.
  t.write("B.bru", "meta {\n  name: List\n}\nget {\n  url: /b\n}\n");
  t.write("a.bru", "meta {\n  name: List\n}\nget {\n  url: /a\n  auth: inherit\n}\nheaders {\n  X-Over: request\n}\n");
  // dist.bru is a file beside the ignored dist folder; only the folder's contents are skipped.
  t.write("dist.bru", "get {\n  url: /dist\n}\n");
  t.write("dist/hidden.bru", "get {\n}\n");
  t.write("node_modules/x.bru", "get {\n}\n");
  t.write(".hidden/x.bru", "get {\n}\n");
  // Folder metadata: its meta name names the output folder, and its auth, headers, variables and
  // tests are inherited or noted.
  t.write("Users/folder.bru",
          "meta {\n  name: User Admin\n}\nauth {\n  mode: bearer\n}\nauth:bearer {\n  token: T\n}\nheaders {\n  X-Folder: 1\n}\n"
          "vars:pre-request {\n  host: ignored\n  folderVar: f\n}\ntests {\n  test();\n}\n");
  t.write("Users/get.bru", "get {\n  url: /u\n  auth: inherit\n}\n");
  t.write("Users/none.bru", "get {\n  url: /n\n  auth: none\n}\n");
  t.write("Users/Sub/deep.bru", "get {\n  url: /d\n  auth: inherit\n}\n");
  // collection.bru and Folder.bru inside Users differ from the special names only by location or
  // case.
  t.write("Users/collection.bru", "get {\n}\n");
  t.write("Users/Folder.bru", "get {\n  url: /F\n}\n");
  // An environments folder below the root is read as an ordinary request folder.
  t.write("Users/environments/e.bru", "get {\n  url: /e\n}\n");
  // Dev.bru marks token as secret, and notes.txt is not a .bru file.
  t.write("environments/Dev.bru", "vars {\n  host: {{baseUrl}}\n  token: plain\n}\nvars:secret [\n  token\n]\n");
  t.write("environments/notes.txt", "x");
}

// Runs the whole fixture through parse_dir and checks how collection, folder and request settings
// combine, in which order requests come out, and how environments are read.
TEST(BrunoFolder, ImportsTheTreeWithInheritance) {
  TempTree t;
  write_fixture(t);
  auto got = parse_dir(t.root());
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(got->name, "Shop API");
  // The collection docs come first, then a notice carrying the folder's tests script, which has no
  // place to go.
  EXPECT_EQ(got->notes,
            "Collection docs\nBruno folder 'User Admin' tests (folder scripts are not supported yet):\ntest();");
  EXPECT_EQ(got->auth, (Auth{Auth::ApiKey{"K", "V", model::ApiKeyLocation::Header}}));
  EXPECT_EQ(got->script.pre_request, "pre();");
  // The collection's host=h wins over the folder's host=ignored, and folderVar is added from the
  // folder.
  EXPECT_EQ(got->variables, (model::Variables{{"folderVar", model::VariableValue::plain("f")},
                                              {"host", model::VariableValue::plain("h")}}));
  std::vector<std::string> paths;
  for (const auto& e : got->requests) paths.push_back(e.path + " " + e.request.url);
  // Entries of a folder are visited in byte order, so the order is B.bru, Users, a.bru, dist.bru,
  // and inside Users: Folder.bru, Sub, environments, get.bru, none.bru. Users is written as
  // "user-admin" after its folder.bru name. "environments" is numbered to environments-1, like the
  // reserved name in entry_path. dist/, node_modules/ and .hidden/ yield nothing, and neither does
  // any folder.bru or collection.bru.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "list.yaml /b",
                       "user-admin/folder.yaml /F",
                       "user-admin/sub/deep.yaml /d",
                       "user-admin/environments-1/e.yaml /e",
                       "user-admin/get.yaml /u",
                       "user-admin/none.yaml /n",
                       "list-2.yaml /a",
                       "dist.yaml /dist",
                   }));
  // Index 6 is a.bru: the collection headers are merged in, and the request's own X-Over replaces
  // the collection's.
  const auto& a = got->requests[6].request;
  EXPECT_EQ(a.headers, (model::TextMap{{"X-App", "shop"}, {"X-Over", "request"}}));
  EXPECT_FALSE(a.auth);  // directly under the collection: the collection keeps its own auth
  // Sub has no folder.bru, so deep.bru inherits the Users folder's bearer token and headers
  // through it.
  const auto& deep = got->requests[2].request;
  EXPECT_EQ(deep.auth, (Auth{Auth::Bearer{"T"}}));
  EXPECT_EQ(deep.headers, (model::TextMap{{"X-App", "shop"}, {"X-Folder", "1"}, {"X-Over", "collection"}}));
  // get.bru inherits the folder bearer, while none.bru with "auth: none" stays empty.
  EXPECT_EQ(got->requests[4].request.auth, (Auth{Auth::Bearer{"T"}}));
  EXPECT_FALSE(got->requests[5].request.auth);
  // Only the root environments folder yields environments, and only from .bru files. Secret
  // variables become secret references named "korvane/<collection slug>/<variable>", replacing any
  // plain value.
  ASSERT_EQ(got->environments.size(), 1u);
  EXPECT_EQ(got->environments[0].name, "Dev");
  EXPECT_EQ(got->environments[0].variables,
            (model::Variables{{"host", model::VariableValue::plain("{{baseUrl}}")},
                              {"token", model::VariableValue::secret("korvane/shop-api/token")}}));
  // The imported collection must survive being written out and loaded back.
  testing::expect_writes_and_loads(*got);
}

// Shows the three ways parse_dir refuses a folder: no bruno.json, malformed bruno.json, or a
// request file that cannot be converted.
TEST(BrunoFolder, Refusals) {
  TempTree none;
  none.write("a.bru", "get {\n}\n");
  auto missing = parse_dir(none.root());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "not a Bruno collection: bruno.json not found in the selected folder");

  TempTree bad;
  bad.write("bruno.json", "{nope");
  auto invalid = parse_dir(bad.root());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "invalid bruno.json");
  // A JSON syntax error carries the parser detail alongside the short message.
  EXPECT_TRUE(invalid.error().detail);

  TempTree broken;
  broken.write("bruno.json", "{\"name\": 5}");
  broken.write("x/bad.bru", "meta {\n}\n");
  auto failed = parse_dir(broken.root());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "import_error");
  // A conversion failure is prefixed with the path of the offending file and carries no detail.
  EXPECT_EQ(failed.error().message,
            path_text(broken.root() / "x/bad.bru") + ": bru request without a method block (get, post, ...)");
  EXPECT_FALSE(failed.error().detail);
}

// The name "Sync" slugs to "sync", which is numbered to "sync-1". Secret references therefore
// never fall under "korvane/sync/". The slash inside the variable name is kept as is.
TEST(BrunoFolder, SecretsNeverReferToSyncCredentials) {
  TempTree t;
  t.write("bruno.json", R"({"name": "Sync"})");
  t.write("environments/e.bru", "vars:secret [\n  bucket/AKIA\n]\n");
  auto got = parse_dir(t.root());
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(got->environments.at(0).variables.at("bucket/AKIA"), model::VariableValue::secret("korvane/sync-1/bucket/AKIA"));
}

// A blank name falls back to the folder's own name.
TEST(BrunoFolder, NameFallsBackToTheFolder) {
  TempTree t;
  t.write("shop/bruno.json", "{\"name\": \"  \"}");
  auto got = parse_dir(t / "shop");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "shop");
}

// "up" points to the root and "self" to a itself, both already on the current path, so they are
// skipped. link-to-a points elsewhere and is followed, importing r.bru a second time under its own
// path.
TEST(BrunoFolder, LinkLoopEndsAtOnce) {
  TempTree t;
  t.write("bruno.json", "{}");
  t.write("a/r.bru", "get {\n  url: /r\n}\n");
  ASSERT_EQ(::symlink("..", (t / "a/up").c_str()), 0);
  ASSERT_EQ(::symlink(".", (t / "a/self").c_str()), 0);
  ASSERT_EQ(::symlink((t / "a").c_str(), (t / "link-to-a").c_str()), 0);
  auto got = parse_dir(t.root());
  ASSERT_TRUE(got) << got.error().debug();
  std::vector<std::string> paths;
  for (const auto& e : got->requests) paths.push_back(e.path);
  // The link into a is entered like a folder; links back up the current path are not.
  EXPECT_EQ(paths, (std::vector<std::string>{"a/r.yaml", "link-to-a/r.yaml"}));
}

// deep holds 32 "d/" segments, so ok.bru sits exactly at the limit and still loads back. One more
// folder is refused, and the message names the YAML path that would have been written.
TEST(BrunoFolder, FoldersDeeperThanTheLoaderReadsAreRefused) {
  TempTree t;
  t.write("bruno.json", "{}");
  std::string deep;
  for (int i = 0; i < 32; ++i) deep += "d/";
  t.write(deep + "ok.bru", "get {\n}\n");
  auto fits = parse_dir(t.root());
  ASSERT_TRUE(fits) << fits.error().debug();
  testing::expect_writes_and_loads(*fits);
  t.write(deep + "d/no.bru", "get {\n}\n");
  auto refused = parse_dir(t.root());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "import_error");
  EXPECT_EQ(refused.error().message, "folders nest deeper than 32 levels: " + deep + "d/no.yaml");
}

// Skipped when no corpus is present. Each corpus folder must import, and the import must yield
// exactly one request per request file.
TEST(BrunoCorpus, EveryCollectionImportsAndLoads) {
  if (testing::corpus_missing()) return;
  const auto folders = testing::corpus_entries("bruno", true);
  ASSERT_GE(folders.size(), 7u);
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder.filename().string());
    auto got = import_bruno_dir(folder);
    ASSERT_TRUE(got) << got.error().debug();
    // One request per request file.
    size_t files = 0;
    // Counts regular .bru files other than folder.bru and collection.bru at any depth, and other
    // than those under the top-level environments folder. The default iterator does not descend
    // into linked folders.
    for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::recursive_directory_iterator(); ++it) {
      const auto name = it->path().filename().string();
      const auto rel = it->path().lexically_relative(folder);
      if (it->is_regular_file() && name.ends_with(".bru") && name != "folder.bru" && name != "collection.bru" &&
          *rel.begin() != "environments") {
        ++files;
      }
    }
    EXPECT_EQ(got->requests.size(), files);
    EXPECT_GT(files, 0u);
    testing::expect_writes_and_loads(*got);
    // Every request file is recognised as a Bruno request.
    for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::recursive_directory_iterator(); ++it) {
      const auto name = it->path().filename().string();
      const auto rel = it->path().lexically_relative(folder);
      if (!it->is_regular_file() || !name.ends_with(".bru") || name == "folder.bru" || name == "collection.bru" ||
          *rel.begin() == "environments") {
        continue;
      }
      auto format = detect_format(testing::read_file(it->path()));
      ASSERT_TRUE(format) << it->path();
      EXPECT_EQ(*format, ImportFormat::BrunoRequest) << it->path();
    }
  }
}

}  // namespace
}  // namespace korvane::import::bruno
