// Long request and folder names from every importer: the file and folder names made from them stay
// within what a file system takes, and the request keeps its full name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "import/bruno.hpp"
#include "import/import.hpp"
#include "import/support.hpp"
#include "model/names.hpp"
#include "support/temp_tree.hpp"

namespace korvane::import {
namespace {

using korvane::testing::TempTree;

// Concatenates n copies of piece; n = 0 gives an empty string.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// 300 characters (450 bytes): letters, blanks and two-byte letters.
const std::string kLongName = repeat("Ab Ä", 75);
// A second name sharing the first 120 characters of the first.
const std::string kLongName2 = repeat("Ab Ä", 74) + "Zz Z";
// A URL as a browser copies it, 283 characters long.
const std::string kLongUrl = "https://shop.example.test/search?q=" + repeat("k", 240) + "&page=2&sort=asc";

// "-N" and ".yaml" on a slug of at most kMaxSlugBytes.
constexpr size_t kLongestPart = model::disk::kMaxSlugBytes + 16;

// Writes the collection to a fresh temporary folder and loads it back. The request count must
// match names exactly, and every expected name must be found. Because lookup is by presence, a
// name listed twice also relies on the count check. Environment names are compared in load order.
void expect_loads_with_full_names(const ImportedCollection& imported, const std::vector<std::string>& names,
                                  const std::vector<std::string>& environments = {}) {
  TempTree tree;
  const auto folder = tree.root() / "imported";
  auto written = write_collection(folder, imported);
  ASSERT_TRUE(written) << written.error().debug();
  auto loaded = model::disk::load_collection(folder);
  ASSERT_TRUE(loaded) << loaded.error().debug();
  ASSERT_EQ(loaded->requests.size(), names.size());
  for (const auto& name : names) {
    const auto it = std::find_if(loaded->requests.begin(), loaded->requests.end(),
                                 [&](const model::RequestEntry& r) { return r.request.name == name; });
    EXPECT_NE(it, loaded->requests.end()) << name;
  }
  for (const auto& entry : loaded->requests) {
    // Each path component, including the file name, is measured in its native encoding against the
    // longest slug plus room for a suffix and ".yaml".
    for (const auto& part : entry.path) EXPECT_LE(part.native().size(), kLongestPart) << entry.path;
  }
  std::vector<std::string> loaded_environments;
  for (const auto& e : loaded->environments) loaded_environments.push_back(e.name);
  EXPECT_EQ(loaded_environments, environments);
}

// Each case goes through format detection and then the importer for the detected format, so
// detection is also tested on long input.
TEST(LongNames, EveryImporterWritesACollectionThatLoads) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> names;         // the request names that load back
    std::vector<std::string> environments;  // and the environment names
  };
  // The Postman case has two requests with the same long name, plus one that differs only at its
  // end, so the cut slugs collide and need suffixes.
  const Case cases[] = {
      {"curl with a 283-character URL", "curl '" + kLongUrl + "'", {"GET " + kLongUrl}, {}},
      {"Postman request and folder",
       R"({"info": {"name": "P", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
           "item": [{"name": ")" + kLongName + R"(", "item": [
             {"name": ")" + kLongName + R"(", "request": {"method": "GET", "url": "https://h/a"}},
             {"name": ")" + kLongName2 + R"(", "request": {"method": "GET", "url": "https://h/b"}},
             {"name": ")" + kLongName + R"(", "request": {"method": "GET", "url": "https://h/c"}}]}]})",
       {kLongName, kLongName2, kLongName},
       {}},
      {"OpenAPI summary and tag",
       "openapi: '3.0.3'\ninfo: {title: O, version: '1'}\npaths:\n  /a:\n    get:\n      summary: '" + kLongName +
           "'\n      tags: ['" + kLongName + "']\n  /b:\n    get:\n      summary: '" + kLongName2 + "'\n",
       {kLongName, kLongName2},
       {}},
      {"Insomnia v4 request and group",
       R"({"_type": "export", "__export_format": 4, "resources": [
           {"_id": "wrk", "_type": "workspace", "name": "I"},
           {"_id": "env", "_type": "environment", "parentId": "wrk", "data": {}},
           {"_id": "env_long", "_type": "environment", "parentId": "env", "name": ")" + kLongName + R"(", "data": {"a": "1"}},
           {"_id": "fld", "_type": "request_group", "parentId": "wrk", "name": ")" + kLongName + R"("},
           {"_id": "r1", "_type": "request", "parentId": "fld", "name": ")" + kLongName + R"(", "method": "GET", "url": "https://h/a"},
           {"_id": "r2", "_type": "request", "parentId": "fld", "name": ")" + kLongName + R"(", "method": "GET", "url": "https://h/b"}]})",
       {kLongName, kLongName},
       {kLongName}},
      {"Insomnia v5 request and folder",
       "type: collection.insomnia.rest/5.0\nname: I5\ncollection:\n  - name: '" + kLongName +
           "'\n    children:\n      - name: '" + kLongName + "'\n        url: https://h/a\n        method: GET\n",
       {kLongName},
       {}},
      {"Bruno request", "meta {\n  name: " + kLongName + "\n}\nget {\n  url: https://h/a\n}\n", {kLongName}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto format = detect_format(c.text);
    ASSERT_TRUE(format) << format.error().debug();
    const ImportedCollection imported = testing::parsed_ok(import_collection(*format, c.text));
    expect_loads_with_full_names(imported, c.names, c.environments);
  }
}

// A Bruno folder on disk: folder.bru gives the folder its long name, and a.bru is the only
// request.
TEST(LongNames, BrunoFolderImportWritesACollectionThatLoads) {
  TempTree source;
  source.write("bruno.json", R"({"name": "B"})");
  source.write("f/folder.bru", "meta {\n  name: " + kLongName + "\n}\n");
  source.write("f/a.bru", "meta {\n  name: " + kLongName + "\n}\nget {\n  url: https://h/a\n}\n");
  const ImportedCollection imported = testing::parsed_ok(import_bruno_dir(source.root()));
  expect_loads_with_full_names(imported, {kLongName});
}

// The slug of a long name is cut to kMaxSlugBytes before ".yaml". The second name shares the cut
// prefix, so it collides and gets -2.
TEST(LongNames, SlugsAreCutAtTheirLongestLength) {
  std::set<std::string> used;
  const std::string cut = model::disk::slug(kLongName).substr(0, model::disk::kMaxSlugBytes);
  EXPECT_EQ(entry_path(used, "", kLongName), cut + ".yaml");
  EXPECT_EQ(entry_path(used, "", kLongName2), cut + "-2.yaml");
  EXPECT_EQ(model::disk::file_slug(std::string(model::disk::kMaxSlugBytes, 'a')),
            std::string(model::disk::kMaxSlugBytes, 'a'));
  EXPECT_EQ(model::disk::file_slug(std::string(model::disk::kMaxSlugBytes + 1, 'a')),
            std::string(model::disk::kMaxSlugBytes, 'a'));
  // Every character is one byte of the slug, however many bytes it takes in the name.
  EXPECT_EQ(model::disk::file_slug(repeat("ä", 200)), std::string(model::disk::kMaxSlugBytes, '-'));
  EXPECT_EQ(model::disk::file_slug(""), "unnamed");
  // The expectation shows "Collection" does not map to its plain slug but gets the suffix -1.
  EXPECT_EQ(model::disk::file_slug("Collection"), "collection-1");
}

}  // namespace
}  // namespace korvane::import
