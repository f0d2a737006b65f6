/*
 * Tests how a loaded collection is written as JSON for the page. load_dto reads a collection
 * folder into a DTO, and to_json writes it with the keys root, meta, requests and environments in
 * that order. Temporary trees feed the loader, and the output is compared with hand-written text
 * or with a reference written from copies of each request. Large collections, a cached second load
 * and a reload after a change are covered. The reader for one request entry is checked in both its
 * object and array forms.
 */
#include "records/collection_dto.hpp"

#include <gtest/gtest.h>

#include "json_form.hpp"
#include "model/load.hpp"
#include "model/request.hpp"
#include "model/store.hpp"
#include "support/temp_tree.hpp"
#include "text/json.hpp"
#include "../workspace/workspace_fixture.hpp"

namespace korvane::desktop::commands {
namespace {

namespace fs = std::filesystem;
using korvane::testing::TempTree;

// Loads a folder holding only the given collection.yaml and returns the compact text of its meta
// member. A failed load records a failed expectation and returns an empty string, so the caller's
// comparison fails too.
std::string meta_json(const std::string& collection_yaml) {
  TempTree tree;
  tree.write("collection.yaml", collection_yaml);
  auto dto = load_dto(tree.root());
  EXPECT_TRUE(dto) << dto.error().debug();
  return dto ? text::json_compact(to_json(*dto).at("meta")) : "";
}

TEST(CollectionDtoJson, MetaKeepsTheFileOrderAndLeavesOutWhatIsUnset) {
  struct Case {
    const char* name;
    const char* yaml;
    const char* json;
  };
  // Meta keeps its own key order whatever the YAML order: the mock rules come out as latency_ms,
  // chaos, upstream even though upstream is written first. variables is always present and sorted,
  // so z then a becomes a then z, and auth is null when unset. Empty notes are left out, as is a
  // script whose parts are all empty or only whitespace, while notes of one blank and chaos 0 are
  // kept.
  const Case cases[] = {
      {"name only: variables always, auth null", "name: A\n", R"({"name":"A","variables":{},"auth":null})"},
      {"empty notes are left out", "name: A\nnotes: ''\n", R"({"name":"A","variables":{},"auth":null})"},
      {"notes of one blank are written", "name: A\nnotes: ' '\n", R"({"name":"A","notes":" ","variables":{},"auth":null})"},
      {"variables in ascending order, keychain form kept",
       "name: A\nvariables:\n  z: '1'\n  a:\n    keychain: acct\n",
       R"({"name":"A","variables":{"a":{"keychain":"acct"},"z":"1"},"auth":null})"},
      {"mock with only chaos 0", "name: A\nmock:\n  chaos: 0\n", R"({"name":"A","variables":{},"auth":null,"mock":{"chaos":0}})"},
      {"mock rules in order", "name: A\nmock:\n  upstream: http://u\n  latency_ms:\n    min: 1\n    max: 5\n  chaos: 3\n",
       R"({"name":"A","variables":{},"auth":null,"mock":{"latency_ms":{"min":1,"max":5},"chaos":3,"upstream":"http://u"}})"},
      {"openapi_url", "name: A\nopenapi_url: http://x/o.json\n",
       R"({"name":"A","variables":{},"auth":null,"openapi_url":"http://x/o.json"})"},
      {"a blank script is left out", "name: A\nscript:\n  pre_request: \"  \\n\"\n  post_response: \"\\t\"\n",
       R"({"name":"A","variables":{},"auth":null})"},
      {"only the non-empty script text", "name: A\nscript:\n  pre_request: ''\n  post_response: x()\n",
       R"j({"name":"A","variables":{},"auth":null,"script":{"post_response":"x()"}})j"},
      {"auth", "name: A\nauth:\n  type: bearer\n  token: t\n",
       R"({"name":"A","variables":{},"auth":{"type":"bearer","token":"t"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(meta_json(c.yaml), c.json);
  }
}

TEST(CollectionDtoJson, TopLevelKeysRequestsAndEnvironmentsInLoadOrder) {
  TempTree tree;
  tree.write("collection.yaml", "name: Demo\n");
  tree.write("a-b.yaml", testing::request_yaml("dash"));
  tree.write("a/z.yaml", testing::request_yaml("nested"));
  tree.write("api/users/list.yaml", testing::request_yaml("list"));
  tree.write("environments/b.yaml", "name: beta\n");
  tree.write("environments/a.yaml", "name: Zed\n");
  // The root is made canonical first so that the root member can be compared as text.
  const fs::path root = fs::canonical(tree.root());
  auto dto = load_dto(root);
  ASSERT_TRUE(dto) << dto.error().debug();
  const auto j = to_json(*dto);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"root", "meta", "requests", "environments"}));
  EXPECT_EQ(j.at("root"), root.string());
  // Requests come out as if compared component by component: the component a sorts before
  // a-b.yaml, which sorts before api. So a/z.yaml comes first, even though '-' is a smaller byte
  // than '/' in whole-text order.
  EXPECT_EQ(testing::request_paths(j), (std::vector<std::string>{"a/z.yaml", "a-b.yaml", "api/users/list.yaml"}));
  const auto& first = j.at("requests").at(0);
  EXPECT_EQ(text::json_compact(first),
            R"({"path":"a/z.yaml","request":)" + text::json_compact(model::request::request_to_json(dto->collection->requests[0].request)) + "}");
  // Environments by name in byte order ("Zed" < "beta").
  EXPECT_EQ(text::json_compact(j.at("environments")), R"([{"name":"Zed","variables":{}},{"name":"beta","variables":{}}])");

  // A path paired with the whole collection is written as path then collection, the collection
  // being exactly the JSON of the DTO written alone.
  RequestPathDto moved{"a/z.yaml", *dto};
  EXPECT_EQ(text::json_compact(to_json(moved)), R"({"path":"a/z.yaml","collection":)" + text::json_compact(j) + "}");
}

TEST(CollectionDtoJson, InvalidUtf8AndBackslashesInPaths) {
  TempTree tree;
  const std::string bad = std::string("bad\xff");
  tree.write(fs::path(bad) / "collection.yaml", "name: Demo\n");
  tree.write(fs::path(bad) / "we\\ird.yaml", testing::request_yaml("odd"));
  auto dto = load_dto(tree / bad);
  ASSERT_TRUE(dto) << dto.error().debug();
  // The 0xFF byte in the folder name is not UTF-8, so the root text carries the replacement
  // character U+FFFD in its place.
  EXPECT_EQ(dto->root, (tree / "bad").string() + "\xEF\xBF\xBD");
  // On this platform a backslash is part of the file's name and stays so.
  EXPECT_EQ(to_json(*dto).at("requests").at(0).at("path"), "we\\ird.yaml");
  // A nested relative path keeps its components joined by '/'.
  EXPECT_EQ(relative_path_string(fs::path("api/users/list.yaml")), "api/users/list.yaml");
}

TEST(CollectionDtoJson, LoadFailureIsTheLoadersError) {
  TempTree tree;
  // An empty folder has no collection.yaml, so the loader's io_error comes back unchanged, naming
  // the file it could not read.
  auto dto = load_dto(tree.root());
  ASSERT_FALSE(dto);
  EXPECT_EQ(dto.error().code, "io_error");
  EXPECT_EQ(dto.error().message, "cannot access " + (tree / "collection.yaml").string());
}

TEST(RequestEntryDtoReader, ObjectAndArrayForms) {
  const std::string request = R"({"name":"r","method":"GET","url":"http://x"})";
  struct Case {
    const char* name;
    std::string json;
    bool ok;
    std::string error_part;
  };
  // An entry reads from an object or from an array of exactly a path and a request. In the object
  // form, unknown keys are skipped and a repeated key keeps its last value. Each refusal is
  // matched by a part of the reader's message.
  const Case cases[] = {
      {"object", R"({"path":"a.yaml","request":)" + request + "}", true, ""},
      {"object with an extra key", R"({"extra":[1],"path":"a.yaml","request":)" + request + "}", true, ""},
      {"a repeated key keeps its last value", R"({"path":"x.yaml","path":"a.yaml","request":)" + request + "}", true, ""},
      {"two-element array", R"(["a.yaml",)" + request + "]", true, ""},
      {"three-element array", R"(["a.yaml",)" + request + ",1]", false, "invalid length 3"},
      {"missing request", R"({"path":"a.yaml"})", false, "missing field `request`"},
      {"path not a string", R"({"path":5,"request":)" + request + "}", false, "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = text::parse_json(c.json, kJsonForm);
    ASSERT_TRUE(node);
    auto got = text::decode<RequestEntryDto>(text::Source::Json, **node, decode_request_entry, kJsonForm);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error());
    if (c.ok) {
      EXPECT_EQ(got->path, "a.yaml");
      EXPECT_EQ(got->request.name, "r");
    } else {
      EXPECT_NE(got.error().find(c.error_part), std::string::npos) << got.error();
    }
  }
}

}  // namespace
}  // namespace korvane::desktop::commands

namespace korvane::desktop::commands {
namespace {

TEST(CollectionDtoJson, ALargeListKeepsItsOrderWhenEncodedOnSeveralThreads) {
  std::vector<RequestEntryDto> entries;
  for (int i = 0; i < 1500; ++i) {
    model::Request r;
    r.name = "r" + std::to_string(i);
    entries.push_back({"p" + std::to_string(i) + ".yaml", r});
  }
  // The 1500 entries go through the list writer in one call. Each element is compared with the
  // same entry written alone, so a lost, doubled or shifted entry shows at its index.
  const auto j = to_json(entries);
  ASSERT_EQ(j.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    ASSERT_EQ(text::json_compact(j[i]), text::json_compact(to_json(entries[i]))) << i;
  }
}

// A request with headers, a query, a JSON body and an example, told apart by `i`.
model::Request rich_request(int i) {
  model::Request r;
  r.name = "Request " + std::to_string(i);
  // Every third request is a POST and the page parameter cycles through 0 to 6, so neighbouring
  // requests differ in more than their name.
  r.method = i % 3 == 0 ? model::Method::POST : model::Method::GET;
  r.url = "{{baseUrl}}/items/" + std::to_string(i);
  r.headers["Accept"] = "application/json";
  r.params["page"] = std::to_string(i % 7);
  r.body = model::Value::map();
  r.body->add("id", model::Value::of_int(i));
  r.body->add("tags", model::Value::seq({model::Value::of_string("a"), model::Value::of_string("b")}));
  model::Example ok;
  ok.name = "ok";
  ok.status = 200;
  ok.body = model::Value::of_string("{\"id\": " + std::to_string(i) + "}");
  r.examples.push_back(ok);
  return r;
}

// The page form of a collection as written from a list of entries of its own, each request copied
// out of the load: what the shared collection must be written as, byte for byte.
std::string written_from_copies(const fs::path& root) {
  // The uncached loader reads the disk directly. The four members are then built by hand in the
  // same order, each request copied into an entry of its own, giving the reference text without
  // any data shared with load_dto.
  auto loaded = model::disk::load_collection_uncached(root);
  EXPECT_TRUE(loaded) << loaded.error().debug();
  if (!loaded) return "";
  std::vector<RequestEntryDto> entries;
  for (const auto& e : loaded->requests) entries.push_back({relative_path_string(e.path), e.request});
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["root"] = path_text(root);
  j["meta"] = model::collection::meta_to_json(loaded->meta);
  j["requests"] = to_json(entries);
  nlohmann::ordered_json envs = nlohmann::ordered_json::array();
  for (const auto& e : loaded->environments) envs.push_back(model::environment::environment_to_json(e));
  j["environments"] = std::move(envs);
  return text::json_compact(j);
}

TEST(CollectionDtoJson, ALargeLoadedCollectionIsWrittenAsFromItsOwnEntries) {
  TempTree tree;
  const fs::path root = fs::canonical(tree.root());
  ASSERT_TRUE(model::disk::create_collection(root, "Large"));
  // More than one thread's worth, in nested folders whose order differs from plain text order.
  for (int i = 0; i < 700; ++i) {
    // Every fifth request goes to a-b, the rest to a/f0 through a/f3 by i % 4. In component order
    // all of a/ comes before a-b, the reverse of whole-text order.
    const fs::path rel = i % 5 == 0 ? fs::path("a-b") / ("r" + std::to_string(i) + ".yaml")
                                    : fs::path("a") / ("f" + std::to_string(i % 4)) / ("r" + std::to_string(i) + ".yaml");
    ASSERT_TRUE(model::disk::save_request(root, rel, rich_request(i)));
  }
  tree.write("environments/dev.yaml", "name: dev\nvariables:\n  baseUrl: http://127.0.0.1:1\n");
  auto dto = load_dto(root);
  ASSERT_TRUE(dto) << dto.error().debug();
  EXPECT_EQ(dto->collection->requests.size(), 700u);
  const std::string expected = written_from_copies(root);
  EXPECT_EQ(text::json_compact(to_json(*dto)), expected);
  // A second load, answered from the load cache, is written the same.
  auto again = load_dto(root);
  ASSERT_TRUE(again) << again.error().debug();
  // The second load must give the same text as the first and compare equal to it as a value.
  EXPECT_EQ(text::json_compact(to_json(*again)), expected);
  EXPECT_EQ(*again, *dto);
}

TEST(CollectionDtoJson, AnEarlierAnswerStaysAsItWasAfterAChangeAndReload) {
  TempTree tree;
  const fs::path root = fs::canonical(tree.root());
  ASSERT_TRUE(model::disk::create_collection(root, "Demo"));
  ASSERT_TRUE(model::disk::save_request(root, "a.yaml", rich_request(1)));
  ASSERT_TRUE(model::disk::save_request(root, "b.yaml", rich_request(2)));
  auto before = load_dto(root);
  ASSERT_TRUE(before) << before.error().debug();
  const std::string before_text = text::json_compact(to_json(*before));

  model::Request changed = rich_request(1);
  changed.name = "Changed";
  changed.url = "http://127.0.0.1:9/changed";
  // Overwriting a.yaml changes one of the two requests and leaves b.yaml as it was.
  ASSERT_TRUE(model::disk::save_request(root, "a.yaml", changed));
  auto after = load_dto(root);
  ASSERT_TRUE(after) << after.error().debug();
  EXPECT_EQ(text::json_compact(to_json(*after)), written_from_copies(root));
  const auto after_json = to_json(*after);
  const auto& requests = after_json.at("requests");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests.at(0).at("request").at("name"), "Changed");
  EXPECT_EQ(requests.at(1).at("request").at("name"), "Request 2");

  // The earlier answer is untouched by the later load, the unchanged request included.
  EXPECT_EQ(text::json_compact(to_json(*before)), before_text);
  EXPECT_EQ(before->collection->requests.at(0).request.name, "Request 1");
  EXPECT_NE(*before, *after);
}

}  // namespace
}  // namespace korvane::desktop::commands
