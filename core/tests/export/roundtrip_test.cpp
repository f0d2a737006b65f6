// Real OpenAPI and Swagger documents survive import → export → import with the same operations,
// and what the export writes is a valid OpenAPI document.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "export/openapi.hpp"
#include "export/validator.hpp"
#include "import/import.hpp"
#include "model/load.hpp"
#include "model/request.hpp"
#include "model/template_url.hpp"
#include "support/corpus.hpp"
#include "support/temp_tree.hpp"

namespace korvane::export_::openapi {
namespace {

using testing::validate;

namespace fs = std::filesystem;

fs::path corpus(const char* kind) { return korvane::testing::corpus_dir() / kind; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each operation as "METHOD /path/{name}". An exported server "{baseUrl}" is a relative server to
// the importer, which keeps it in the path: `server_prefix` is taken off again.
std::multiset<std::string> operations(const std::vector<import::ImportEntry>& requests,
                                      std::string_view server_prefix = {}) {
  std::multiset<std::string> out;
  for (const auto& r : requests) {
    const auto split = model::template_url::split_template_url(r.request.url);
    std::string path = model::template_url::openapi_path(split.path).path;
    if (!server_prefix.empty() && path.starts_with(server_prefix)) path = path.substr(server_prefix.size());
    if (path.empty()) path = "/";
    out.insert(std::string(model::request::method_name(r.request.method)) + " " + path);
  }
  return out;
}

TEST(OpenApiRoundTrip, CorpusDocumentsKeepEveryOperation) {
  if (korvane::testing::corpus_missing()) return;
  korvane::testing::TempTree tree;
  std::vector<fs::path> exported;
  size_t documents = 0;
  for (const char* kind : {"openapi", "swagger"}) {
    for (const auto& entry : fs::directory_iterator(corpus(kind))) {
      SCOPED_TRACE(entry.path().filename().string());
      const std::string source = read_file(entry.path());
      auto first = import::import_collection(import::ImportFormat::OpenApi, source);
      // A document of components or webhooks alone has nothing to import.
      if (!first && first.error().message == "no paths in OpenAPI document") continue;
      ASSERT_TRUE(first) << first.error().debug();

      const fs::path folder = tree.root() / ("c" + std::to_string(documents));
      ASSERT_TRUE(import::write_collection(folder, *first));
      auto loaded = model::disk::load_collection(folder);
      ASSERT_TRUE(loaded) << loaded.error().debug();
      auto yaml = openapi_yaml(*loaded);
      ASSERT_TRUE(yaml) << yaml.error().debug();
      EXPECT_EQ(yaml->warnings, std::vector<std::string>{});

      auto second = import::import_collection(import::ImportFormat::OpenApi, yaml->text);
      ASSERT_TRUE(second) << second.error().debug();
      EXPECT_EQ(operations(second->requests, "/{baseUrl}"), operations(first->requests));

      exported.push_back(tree.root() / ("c" + std::to_string(documents) + ".yaml"));
      std::ofstream(exported.back()) << yaml->text;
      ++documents;
    }
  }
  EXPECT_GE(documents, 35u);
  const auto [ok, output] = validate(exported);
  EXPECT_TRUE(ok) << output;
}

}  // namespace
}  // namespace korvane::export_::openapi
