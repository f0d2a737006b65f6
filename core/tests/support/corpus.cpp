/*
 * Finds the shared corpus directory, set at build time, and reports whether it is absent, turning
 * absence into a skip locally or a failure under CI.
 */
#include "support/corpus.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace korvane::testing {

std::filesystem::path corpus_dir() { return KORVANE_CORPUS_DIR; }

bool corpus_missing() {
  std::error_code ec;
  if (std::filesystem::is_directory(corpus_dir(), ec)) return false;
  const char* ci = std::getenv("CI");
  if (ci && std::string_view(ci) == "true") {
    ADD_FAILURE() << "the shared corpus is missing at " << corpus_dir().string() << " (required under CI=true)";
  } else {
    // GTEST_SKIP returns from the function it sits in, so it runs inside a void lambda; the
    // running test is still marked skipped.
    [] { GTEST_SKIP() << "the shared corpus is missing at " << corpus_dir().string(); }();
  }
  return true;
}

}  // namespace korvane::testing
