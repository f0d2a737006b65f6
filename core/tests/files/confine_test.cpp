/*
 * Tests the confinement of paths to a resolved root folder. lies_inside compares whole path
 * components. write_target and entry_target return where a path lands under the root, or else the
 * caller's refusal, and make_folders creates folders only inside. LinkedOut builds a tree holding
 * a folder link and a file link into a second tree, so links that lead out can be tested against
 * the resolved root `real`.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/confine.hpp"
#include "files/paths.hpp"
#include "support/temp_tree.hpp"

namespace korvane::files {
namespace {

namespace fs = std::filesystem;
using korvane::testing::TempTree;

// Matching is by components: "/a/bc" is not inside "/a/b" though its text starts the same, a
// trailing "/" on the root is ignored, and the folder itself counts only when or_equal is set.
TEST(LiesInside, ComparesWholeComponents) {
  struct Case {
    const char* root;
    const char* real;
    bool or_equal;
    bool inside;
  };
  const Case cases[] = {
      {"/a/b", "/a/b/c", false, true},
      {"/a/b", "/a/b/c/d.yaml", false, true},
      {"/a/b", "/a/b", false, false},
      {"/a/b", "/a/b", true, true},
      {"/a/b/", "/a/b/c", false, true},  // a root written with a trailing "/"
      {"/a/b/", "/a/b", true, true},
      {"/a/b", "/a/b/", false, false},   // the folder itself, written with a trailing "/"
      {"/a/b", "/a/bc", false, false},   // a name that only starts like the folder's
      {"/a/b", "/a/bc", true, false},
      {"/a/b", "/a", true, false},
      {"/a/b", "/x/a/b", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " ~ " + c.real + (c.or_equal ? " (or equal)" : ""));
    EXPECT_EQ(lies_inside(c.root, c.real, c.or_equal), c.inside);
  }
}

// A folder with a link to a folder outside it and a link to a file outside it.
struct LinkedOut {
  TempTree tree;
  TempTree outside;
  fs::path real;
  LinkedOut() {
    outside.write("x.yaml", "outside\n");
    fs::create_directory_symlink(outside.root(), tree / "out");
    fs::create_symlink(outside / "x.yaml", tree / "link.yaml");
    tree.mkdir("sub");
    // Targets come back under this resolved root rather than under tree's own path, so the cases
    // build their expected paths from real.
    real = *real_root(tree.root());
  }
};

// The refusal is the caller's own value: each outside case expects exactly this error back.
const std::unexpected<AppError> kOutside{AppError::new_("invalid_path", "outside")};

// A write follows links to where it would land, so link.yaml and out/ are refused. An entry names
// the link itself, which lies inside, but anything behind out/ is still refused. The root itself
// is no write target.
TEST(ConfinedTargets, FollowLinksForWritesAndKeepThemForEntries) {
  LinkedOut f;
  enum class Check { Write, Entry };
  struct Case {
    const char* name;
    Check check;
    fs::path full;
    // Empty when refused as outside.
    fs::path landing;
  };
  const Case cases[] = {
      {"write to a new file", Check::Write, f.tree / "a.yaml", f.real / "a.yaml"},
      {"write into a subfolder", Check::Write, f.tree / "sub/a.yaml", f.real / "sub/a.yaml"},
      {"write through a folder link out", Check::Write, f.tree / "out/a.yaml", {}},
      {"write through a file link out", Check::Write, f.tree / "link.yaml", {}},
      {"write with .. out of the folder", Check::Write, f.tree / "sub/../../a.yaml", {}},
      {"write to the folder itself", Check::Write, f.tree.root(), {}},
      {"entry of a file link out", Check::Entry, f.tree / "link.yaml", f.real / "link.yaml"},
      {"entry of the folder link out", Check::Entry, f.tree / "out", f.real / "out"},
      {"entry behind a folder link out", Check::Entry, f.tree / "out/x.yaml", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.check == Check::Write ? write_target(f.real, c.full, kOutside)
                                             : entry_target(f.real, c.full, kOutside);
    if (c.landing.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), kOutside.error());
    } else {
      ASSERT_TRUE(got) << got.error().debug();
      EXPECT_EQ(*got, c.landing);
    }
  }
}

TEST(ConfinedTargets, PathsHoldingNulAreIoErrors) {
  LinkedOut f;
  // The length 8 keeps the NUL; built from a plain char pointer, the string would stop at "a".
  const fs::path nul = f.tree / std::string("a\0b.yaml", 8);
  // A NUL is not treated as an outside path: both calls give io_error with kNulInPath instead of
  // kOutside.
  for (const auto& got : {write_target(f.real, nul, kOutside), entry_target(f.real, nul, kOutside)}) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "io_error");
    EXPECT_EQ(got.error().detail.value_or(""), kNulInPath);
  }
  const auto root = real_root(nul);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().detail.value_or(""), kNulInPath);
}

TEST(MakeFolders, CreatesInsideAndRefusesWhatLinksLeadOut) {
  LinkedOut f;
  const fs::path shown = "shown";
  ASSERT_TRUE(make_folders(f.real, f.tree / "new/deeper", shown, kOutside));
  EXPECT_TRUE(fs::is_directory(f.tree / "new/deeper"));
  // The folder itself may be "made": it is there already.
  EXPECT_TRUE(make_folders(f.real, f.tree.root(), shown, kOutside));

  // The call is refused before anything is made, so no "made" appears in the outside tree.
  const auto out = make_folders(f.real, f.tree / "out/made", shown, kOutside);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), kOutside.error());
  EXPECT_FALSE(f.outside.exists("made"));

  // A folder that cannot be made (a file is in the way) fails naming `shown`.
  f.tree.write("file", "x");
  const auto blocked = make_folders(f.real, f.tree / "file/below", shown, kOutside);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, "io_error");
  // The message matches one built from `shown`, so the error names the caller's display path
  // rather than the full path.
  EXPECT_EQ(blocked.error().message, AppError::io(shown, "").message);
}

}  // namespace
}  // namespace korvane::files
