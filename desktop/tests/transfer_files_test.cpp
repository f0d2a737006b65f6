/*
 * Checks how export_destination turns a typed export path into a resolved file path, or into an
 * error with a code and a message. One table-driven test builds a temporary tree that holds a
 * folder, a plain file and a symlink to the folder. It runs each destination through the function
 * in turn. Success cases are compared by resolved path string, and failures by error code and
 * message.
 */
#include "transfer_files.hpp"

#include <gtest/gtest.h>

#include "support/temp_tree.hpp"

namespace korvane::desktop::commands {
namespace {

namespace fs = std::filesystem;
using korvane::testing::TempTree;

TEST(ExportDestination, ChecksInOrder) {
  TempTree tree;
  tree.mkdir("out");
  tree.write("file", "x");
  fs::create_directory_symlink(tree / "out", tree / "link");
  // Expected paths start from the canonical folder, so the plain case and the symlinked case must
  // resolve to the same string.
  const std::string out = fs::canonical(tree / "out").string();
  struct Case {
    std::string destination;
    std::string code;
    std::string message;  // or the resolved path when code is empty
  };
  const Case cases[] = {
      {"  " + (tree / "out/x.json").string() + " \t", "", out + "/x.json"},
      {(tree / "link/x.json").string(), "", out + "/x.json"},
      {"out.json", "invalid_path", "export destination must be absolute"},
      {"/", "invalid_path", "export file name is required"},
      {(tree / "out/..").string(), "invalid_path", "export file name is required"},
      {(tree / "out/").string(), "invalid_path", "export file name is required"},
      {(tree / "missing/x.json").string(), "io_error", "cannot access " + (tree / "missing").string()},
      {(tree / "file/x.json").string(), "invalid_path", "export folder does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    auto got = export_destination(c.destination);
    if (c.code.empty()) {
      ASSERT_TRUE(got) << got.error().debug();
      EXPECT_EQ(got->string(), c.message);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, c.code);
      EXPECT_EQ(got.error().message, c.message);
    }
  }
  // Checking a destination only validates it, so none of the successful cases may create the
  // export file.
  EXPECT_FALSE(fs::exists(tree / "out/x.json"));
}

}  // namespace
}  // namespace korvane::desktop::commands
