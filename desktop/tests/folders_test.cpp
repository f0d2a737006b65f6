/*
 * Checks create_unique_dir, which makes an empty folder named from a lower-case, hyphenated form
 * of the given name, uses the fallback when nothing usable is left, and appends -2, -3 and so on
 * while a name is taken. All cases share one tree, so each case sees the folders made before it.
 */
#include "folders.hpp"

#include <gtest/gtest.h>

#include "support/temp_tree.hpp"

namespace korvane::desktop::commands {
namespace {

namespace fs = std::filesystem;
using korvane::testing::TempTree;

TEST(CreateUniqueDir, NamesFromTheSlugWithNumberedVariants) {
  TempTree tree;
  struct Case {
    const char* name;
    const char* fallback;
    const char* made;
  };
  // Two spaces give two hyphens (my--api). "Ωμέγα" gets collection-2 because "***" already took
  // collection. "--Team--" loses its outer hyphens.
  const Case cases[] = {
      {"My API", "collection", "my-api"},
      {"My API", "collection", "my-api-2"},
      {"My  API!", "collection", "my--api"},
      {"***", "collection", "collection"},
      {"Ωμέγα", "collection", "collection-2"},
      {"Ünïcode", "collection", "n-code"},
      {"--Team--", "collection", "team"},
      {"", "imported-collection", "imported-collection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = create_unique_dir(tree.root(), c.name, c.fallback);
    ASSERT_TRUE(made) << made.error().debug();
    EXPECT_EQ(*made, tree / c.made);
    EXPECT_TRUE(fs::is_directory(*made));
    EXPECT_TRUE(fs::is_empty(*made));
  }
  // A file of the name counts as taken too.
  tree.write("orders", "x");
  tree.mkdir("orders-2");
  // orders is a file and orders-2 a folder, so the first free name is orders-3.
  auto made = create_unique_dir(tree.root(), "Orders", "collection");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, tree / "orders-3");
}

// On failure the parent is not created, and the error names the path of the first name tried.
TEST(CreateUniqueDir, MissingParentIsAnErrorNamingTheFirstCandidate) {
  TempTree tree;
  auto made = create_unique_dir(tree / "missing", "My API", "collection");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, "io_error");
  EXPECT_EQ(made.error().message, "cannot access " + (tree / "missing/my-api").string());
  EXPECT_FALSE(fs::exists(tree / "missing"));
}

}  // namespace
}  // namespace korvane::desktop::commands
