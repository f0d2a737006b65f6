#pragma once
// The shared corpus of real documents that some tests read: it stands beside the clone, at
// <clone>/../shared/corpus (see README.md), and is read there, never copied into the repository.
#include <filesystem>

namespace korvane::testing {

// Where the corpus is expected, whether or not it is there.
std::filesystem::path corpus_dir();

// True when the corpus is absent. The running test is then marked skipped with one line, or failed
// when the environment has CI=true, where a missing corpus must not pass unnoticed. A test that
// reads the corpus starts with `if (korvane::testing::corpus_missing()) return;`.
bool corpus_missing();

}  // namespace korvane::testing
