#pragma once
// Helpers shared by the import tests: the corpus of real documents, and writing an import to disk
// and loading it back.
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "import/import.hpp"
#include "model/load.hpp"
#include "support/corpus.hpp"
#include "support/temp_tree.hpp"

namespace korvane::import::testing {

using korvane::testing::corpus_missing;

inline std::filesystem::path corpus(const std::string& kind) { return korvane::testing::corpus_dir() / kind; }

// The files (or, with `folders`, the subfolders) of one corpus kind, sorted.
inline std::vector<std::filesystem::path> corpus_entries(const std::string& kind, bool folders = false) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(corpus(kind))) {
    if (folders ? e.is_directory() : e.is_regular_file()) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The collection of a parse that has to succeed; a refusal fails the test and answers an empty one.
inline ImportedCollection parsed_ok(std::expected<ImportedCollection, AppError> got) {
  EXPECT_TRUE(got) << got.error().debug();
  return got ? std::move(*got) : ImportedCollection{};
}

// Writes the import into a fresh folder and loads it back; checks that every request made it.
inline void expect_writes_and_loads(const ImportedCollection& imported) {
  korvane::testing::TempTree tree;
  const auto folder = tree.root() / "imported";
  auto written = write_collection(folder, imported);
  ASSERT_TRUE(written) << written.error().debug();
  auto loaded = model::disk::load_collection(folder);
  ASSERT_TRUE(loaded) << loaded.error().debug();
  EXPECT_EQ(loaded->requests.size(), imported.requests.size());
  EXPECT_EQ(loaded->environments.size(), imported.environments.size());
  // Every request reads back as it was imported.
  for (const auto& entry : imported.requests) {
    auto it = std::find_if(loaded->requests.begin(), loaded->requests.end(),
                           [&](const model::RequestEntry& r) { return r.path == std::filesystem::path(entry.path); });
    ASSERT_NE(it, loaded->requests.end()) << entry.path;
    EXPECT_EQ(it->request, entry.request) << entry.path;
  }
}

}  // namespace korvane::import::testing
