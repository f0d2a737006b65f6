/*
 * Tests unified_diff, which renders the local and remote text of a file as a unified diff with
 * "local/" and "remote/" header prefixes. Besides fixed expected strings, it runs the system diff
 * -u on the same texts through temporary files and demands byte-equal output, so GNU diff must be
 * on PATH. The compared texts are chosen so that only one minimal diff exists and both tools must
 * agree.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "remote/diff.hpp"
#include "support/temp_tree.hpp"

namespace korvane::remote::diff {
namespace {

// What GNU diff prints for the same two texts, with our header names.
std::string gnu_diff(const std::string& path, const std::string& a, const std::string& b) {
  korvane::testing::TempTree t;
  t.write("old", a);
  t.write("new", b);
  // The --label options make GNU diff print the header names unified_diff uses, in place of
  // temporary file paths and times.
  const std::string cmd = "diff -u --label local/" + path + " --label remote/" + path + " " + (t / "old").string() +
                          " " + (t / "new").string();
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string numbered(int from, int to, const char* tag = "") {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + tag + "\n";
  return s;
}

TEST(UnifiedDiff, EmptyWhenEqual) {
  // A missing side counts as empty text, so absent versus empty gives no diff at all.
  EXPECT_EQ(unified_diff("a/b.yaml", std::nullopt, std::nullopt), "");
  EXPECT_EQ(unified_diff("a/b.yaml", std::nullopt, std::string()), "");
  EXPECT_EQ(unified_diff("a/b.yaml", std::string("x\n"), std::string("x\n")), "");
}

TEST(UnifiedDiff, KnownForms) {
  EXPECT_EQ(unified_diff("c/r.yaml", std::nullopt, std::string("a\n")),
            "--- local/c/r.yaml\n+++ remote/c/r.yaml\n@@ -0,0 +1 @@\n+a\n");
  EXPECT_EQ(unified_diff("c/r.yaml", std::string("a"), std::string("a\n")),
            "--- local/c/r.yaml\n+++ remote/c/r.yaml\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n");
}

TEST(UnifiedDiff, MatchesGnuDiffOnUnambiguousTexts) {
  struct Case {
    const char* name;
    std::string a, b;
  };
  const std::string base = numbered(1, 30);
  std::string six_apart = base, seven_apart = base;
  auto replace_line = [](std::string& s, int n) {
    std::string from = "line " + std::to_string(n) + "\n";
    s.replace(s.find(from), from.size(), "changed " + std::to_string(n) + "\n");
  };
  replace_line(six_apart, 10);
  replace_line(six_apart, 17);
  replace_line(seven_apart, 10);
  replace_line(seven_apart, 18);
  const Case cases[] = {
      {"six apart share a hunk", base, six_apart},
      {"seven apart make two", base, seven_apart},
      {"insert at start", base, "new\n" + base},
      {"delete at end", base, numbered(1, 27)},
      {"removed everything", base, ""},
      {"line endings", "a\r\nb\r\n", "a\nb\n"},
      {"mixed edits", numbered(1, 12) + "tail", numbered(1, 3) + "x\ny\n" + numbered(6, 12) + "tail\n"},
      {"interleaved", numbered(1, 40), numbered(1, 5) + numbered(8, 20) + "new a\nnew b\n" + numbered(21, 35, " edited") + numbered(36, 40)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unified_diff("col/f.yaml", c.a, c.b), gnu_diff("col/f.yaml", c.a, c.b));
  }
}

}  // namespace
}  // namespace korvane::remote::diff
