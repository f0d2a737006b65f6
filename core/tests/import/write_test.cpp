// Writing an imported collection into a folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include "import/support.hpp"

namespace korvane::import {
namespace {

using korvane::testing::TempTree;

ImportEntry entry(std::string path, std::string name) {
  ImportEntry e;
  e.path = std::move(path);
  e.request.name = std::move(name);
  e.request.url = "https://h/" + e.request.name;
  return e;
}

// The target "new/deeper" does not exist yet, so a successful write shows that write_collection
// creates the missing parent folders.
TEST(WriteCollection, WritesMetadataRequestsAndEnvironments) {
  TempTree t;
  ImportedCollection c;
  c.name = "Shop";
  c.notes = "n";
  c.variables = {{"v", model::VariableValue::plain("1")}};
  c.auth = model::Auth{model::Auth::Bearer{"t"}};
  c.script.pre_request = "pre();";
  c.requests = {entry("a.yaml", "a"), entry("f/b.yaml", "b")};
  c.environments = {{"Dev", {{"x", model::VariableValue::secret("korvane/shop/x")}}}};
  ASSERT_TRUE(write_collection(t / "new/deeper", c));
  auto loaded = model::disk::load_collection(t / "new/deeper");
  ASSERT_TRUE(loaded) << loaded.error().debug();
  EXPECT_EQ(loaded->meta.name, "Shop");
  EXPECT_EQ(loaded->meta.notes, "n");
  EXPECT_EQ(loaded->meta.variables, c.variables);
  EXPECT_EQ(loaded->meta.auth, c.auth);
  EXPECT_EQ(loaded->meta.script, c.script);
  // An import carries no mock settings or OpenAPI URL, so the loaded collection must come back
  // with these left empty.
  EXPECT_TRUE(loaded->meta.mock.is_empty());
  EXPECT_FALSE(loaded->meta.openapi_url);
  ASSERT_EQ(loaded->requests.size(), 2u);
  EXPECT_EQ(loaded->environments, c.environments);
  // An existing folder is accepted and collection.yaml replaced; an environment is never replaced.
  c.name = "Shop 2";
  // The second write reaches collection.yaml before it fails on the already written "Dev"
  // environment, which is why the new name is on disk even though the call returns an error.
  auto again = write_collection(t / "new/deeper", c);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "environment_exists");
  EXPECT_EQ(model::disk::load_collection(t / "new/deeper")->meta.name, "Shop 2");
}

// "Dev" and "dev" collide, so environment names are compared without regard to case and the error
// names the second one. Files written before the failure are left in place rather than rolled
// back.
TEST(WriteCollection, StopsAtTheFirstFailure) {
  TempTree t;
  ImportedCollection c;
  c.name = "c";
  c.requests = {entry("a.yaml", "a")};
  c.environments = {{"Dev", {}}, {"dev", {}}};
  auto got = write_collection(t / "c", c);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "environment_exists");
  EXPECT_EQ(got.error().message, "environment 'dev' already exists");
  EXPECT_TRUE(t.exists("c/collection.yaml"));
  EXPECT_TRUE(t.exists("c/a.yaml"));
}

// A name of only spaces counts as blank and is replaced by the last component of the target
// folder.
TEST(WriteCollection, ABlankNameTakesTheFolderName) {
  TempTree t;
  ImportedCollection c;
  c.name = "  ";
  ASSERT_TRUE(write_collection(t / "imported-collection-2", c));
  EXPECT_EQ(model::disk::load_collection(t / "imported-collection-2")->meta.name, "imported-collection-2");
}

// "target/link" points to a sibling folder, so "link/through.yaml" would leave the target through
// the symlink. Absolute paths, ".." and the reserved names "environments/..." and
// "collection.yaml" are refused with the same code.
TEST(WriteCollection, NothingLandsOutsideTheTarget) {
  TempTree t;
  t.mkdir("outside");
  t.mkdir("target");
  ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "target/link").c_str()), 0);
  for (const char* path : {"../escape.yaml", "/tmp/abs.yaml", "link/through.yaml", "environments/x.yaml", "collection.yaml"}) {
    SCOPED_TRACE(path);
    ImportedCollection c;
    c.name = "c";
    c.requests = {entry(path, "x")};
    auto got = write_collection(t / "target", c);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "invalid_path");
  }
  EXPECT_FALSE(t.exists("escape.yaml"));
  EXPECT_FALSE(t.exists("outside/through.yaml"));
}

// The loop adds one more "d/" level than kMaxImportDepth allows, 33 levels when the limit is the
// 32 named in the message. The check runs before anything is written, so even the valid "a.yaml"
// does not create the target folder.
TEST(WriteCollection, RefusesFoldersDeeperThanTheLoaderReadsBeforeWriting) {
  TempTree t;
  std::string deep;
  for (size_t i = 0; i <= kMaxImportDepth; ++i) deep += "d/";
  ImportedCollection c;
  c.name = "c";
  c.requests = {entry("a.yaml", "a"), entry(deep + "x.yaml", "x")};
  auto got = write_collection(t / "c", c);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "import_error");
  EXPECT_EQ(got.error().message, "folders nest deeper than 32 levels: " + deep + "x.yaml");
  EXPECT_FALSE(t.exists("c"));
}

}  // namespace
}  // namespace korvane::import
