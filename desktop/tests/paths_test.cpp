/*
 * Tests the path helpers against a real TempTree holding folders, a file, a directory link and two
 * links that point at each other. existing_dir and existing_file answer with an absolute path's
 * canonical form or with an AppError that has a fixed code and message. readable_error turns such
 * an error into text, and same_path and same_lexical_path compare two paths. Each helper is
 * checked from a table of cases.
 */
#include "paths.hpp"

#include <sys/stat.h>

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_tree.hpp"

namespace korvane::desktop {
namespace {

// Success and invalid_path answers name the canonical path, built on T, while io_error answers
// repeat the argument as given, built on R; the two differ when the temporary root itself lies
// behind a link.
TEST(ExistingPath, AnswersTheCanonicalPathOrTheFixedError) {
  korvane::testing::TempTree t;
  t.mkdir("dir/sub/deep");
  t.write("dir/file.txt", "x");
  std::filesystem::create_directory_symlink(t / "dir/sub", t / "link");
  // loop-a and loop-b point at each other, so resolving either one fails with ELOOP.
  std::filesystem::create_symlink(t / "loop-b", t / "loop-a");
  std::filesystem::create_symlink(t / "loop-a", t / "loop-b");
  const std::string T = std::filesystem::canonical(t.root()).string();
  const std::string R = t.root().string();

  enum class Check { Dir, File };
  struct Case {
    const char* name;
    Check check;
    std::string arg;
    std::string code;     // empty: success
    std::string message;  // or the canonical path on success
    bool detail;
  };
  // The case R/link/../file.txt shows that links are followed before ".." is applied: link leads
  // to dir/sub, whose parent is dir, so the answer is dir/file.txt. A purely textual reading would
  // give R/file.txt, which does not exist.
  const Case cases[] = {
      {"folder", Check::Dir, R + "/dir", "", T + "/dir", false},
      {"trailing slash dropped", Check::Dir, R + "/dir/", "", T + "/dir", false},
      {"through a link", Check::Dir, R + "/link", "", T + "/dir/sub", false},
      {"through a link in the middle", Check::Dir, R + "/link/deep", "", T + "/dir/sub/deep", false},
      {"a file written canonically is not a directory", Check::Dir, R + "/dir/file.txt", "invalid_path",
       T + "/dir/file.txt is not a directory", false},
      {"a link to a file", Check::File, R + "/link/../file.txt", "", T + "/dir/file.txt", false},
      {"dot-dot resolved", Check::Dir, R + "/dir/sub/../sub/./", "", T + "/dir/sub", false},
      {"relative", Check::Dir, "dir", "invalid_path", "path must be absolute", false},
      {"empty", Check::Dir, "", "invalid_path", "path must be absolute", false},
      {"leading blank", Check::Dir, " " + R + "/dir", "invalid_path", "path must be absolute", false},
      {"trailing blank names another entry", Check::Dir, R + "/dir ", "io_error", "cannot access " + R + "/dir ", true},
      {"missing", Check::Dir, R + "/nope", "io_error", "cannot access " + R + "/nope", true},
      {"a component that is a file", Check::Dir, R + "/dir/file.txt/x", "io_error",
       "cannot access " + R + "/dir/file.txt/x", true},
      {"link loop", Check::Dir, R + "/loop-a", "io_error", "cannot access " + R + "/loop-a", true},
      {"a file is not a directory (canonical path named)", Check::Dir, R + "/link/../file.txt", "invalid_path",
       T + "/dir/file.txt is not a directory", false},
      {"file", Check::File, R + "/dir/file.txt", "", T + "/dir/file.txt", false},
      {"a folder is not a file", Check::File, R + "/dir/", "invalid_path", T + "/dir is not a file", false},
      {"relative file", Check::File, "./x", "invalid_path", "path must be absolute", false},
      {"a NUL byte", Check::File, R + std::string("/dir\0/x", 7), "io_error",
       "cannot access " + R + std::string("/dir\0/x", 7), true},
  };
  // A leading blank or an empty string fails the absolute check with invalid_path and no detail. A
  // trailing blank keeps the path absolute but names an entry that does not exist, so it fails as
  // io_error with the OS detail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.check == Check::Dir ? existing_dir(c.arg) : existing_file(c.arg);
    if (c.code.empty()) {
      ASSERT_TRUE(got) << got.error().debug();
      EXPECT_EQ(got->string(), c.message);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code);
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_EQ(got.error().detail.has_value(), c.detail);
  }
  EXPECT_EQ(existing_dir(R + "/nope").error().detail, os_error_text(ENOENT));
  // The status handed back is the folder's, whether or not the path led through a link.
  for (const std::string& arg : {R + "/dir/sub", R + "/link"}) {
    // existing_dir can also fill a caller's stat buffer. Inode and device are compared with a
    // direct stat of dir/sub, so an argument that goes through a link must yield the target
    // folder's status, not the link's.
    struct stat seen {}, expected {};
    ASSERT_TRUE(existing_dir(arg, &seen));
    ASSERT_EQ(::stat((t / "dir/sub").c_str(), &expected), 0);
    EXPECT_EQ(seen.st_ino, expected.st_ino) << arg;
    EXPECT_EQ(seen.st_dev, expected.st_dev) << arg;
  }
  EXPECT_EQ(existing_dir(R + "/loop-a").error().detail, os_error_text(ELOOP));
}

TEST(ExistingPath, AFolderWithoutPermissionCannotBeAccessed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  korvane::testing::TempTree t;
  t.mkdir("closed/inner");
  ::chmod((t / "closed").c_str(), 0);
  // With closed at mode 0, nothing inside it can be reached, so checking closed/inner fails with
  // EACCES. Permission is given back on the next line, before any assertion can return early, so
  // the folder is not left closed.
  const auto got = existing_dir((t / "closed/inner").string());
  ::chmod((t / "closed").c_str(), 0755);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().detail, os_error_text(EACCES));
}

// The text is the message, then ": " and the detail when one is present. The code never appears,
// and an empty detail still adds the separator, giving "m: ".
TEST(ReadableError, IsTheMessageAndTheDetailWithoutTheCode) {
  EXPECT_EQ(readable_error(AppError::new_("var_cycle", "a cycle")), "a cycle");
  EXPECT_EQ(readable_error(AppError::with_detail("io_error", "cannot access /x", "gone")), "cannot access /x: gone");
  EXPECT_EQ(readable_error(AppError::with_detail("io_error", "m", "")), "m: ");
}

// Two paths and whether a comparison takes them for one; checked both ways round.
struct PathPair {
  const char* a;
  const char* b;
  bool same;
};

// Each pair is compared in both orders, so the comparison must also be symmetric.
template <class Compare>
void expect_pairs(std::initializer_list<PathPair> pairs, Compare compare) {
  for (const auto& c : pairs) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compare(c.a, c.b), c.same);
    EXPECT_EQ(compare(c.b, c.a), c.same);
  }
}

// Components are compared as text. Doubled and trailing separators and inner "." components are
// skipped, but ".." is kept and case matters. A relative path never equals an absolute one, a
// leading "." makes "./a" differ from "a", "" differs from "/", and "/" equals "//".
TEST(SamePath, ComparesComponentByComponent) {
  expect_pairs(
      {
          {"/a/b", "/a/b/", true},     {"/a//b", "/a/b", true},  {"/a/./b", "/a/b", true},
          {"/a/b", "/a/B", false},     {"/a/../b", "/b", false}, {"a/b", "/a/b", false},
          {"./a", "a", false},         {"", "", true},           {"", "/", false},
          {"/", "//", true},
      },
      [](const char* a, const char* b) { return same_path(a, b); });
}

// Unlike same_path, ".." removes the component before it and a leading "." is dropped, so
// "/a/b/c/.." equals "/a/b/" and "./a" equals "a"; a longer path still differs from its prefix.
TEST(SameLexicalPath, ResolvesDotsAndIgnoresDoubledAndTrailingSeparators) {
  expect_pairs(
      {
          {"/a/b", "/a/b/", true},      {"/a//b", "/a/b", true},  {"/a/./b", "/a/b", true},
          {"/a/../b", "/b", true},      {"/a/b/..", "/a", true},  {"/a/b/c/..", "/a/b/", true},
          {"./a", "a", true},           {"/a/b", "/a/B", false},  {"a/b", "/a/b", false},
          {"/a/b", "/a/b/c", false},    {"/", "/", true},
      },
      [](const char* a, const char* b) { return same_lexical_path(a, b); });
}

}  // namespace
}  // namespace korvane::desktop
