/*
 * Drives the collection commands through the fixture's call and checks both the reply and what is
 * left on disk. Each test builds a fresh Workspace and lays out folders or collections in its
 * temporary tree. It then calls a command by name with JSON arguments and compares the reply, or
 * its failure pair of code and message. Some tests also read the shared watcher state through its
 * lock, to see whether opening or deleting left a watch in place.
 */
#include <gtest/gtest.h>

#include "workspace_fixture.hpp"

namespace korvane::desktop {
namespace {

// The fixture's names: Workspace, failure, Failure, ordered_json, fs and the builders.
using namespace testing;

// Each command must check its root before its own arguments. The table gives each one extras that
// would otherwise get past the root checks, and for create an empty name. All five must then fail
// the same three ways, in the order absolute, accessible, directory.
TEST(CollectionCommands, EveryRootIsCheckedFirst) {
  Workspace w;
  w.folders.tree.write("file", "x");
  const std::string missing = w.tree("missing").string();
  // The not-a-directory message names the canonical path, while the argument below is the plain
  // tree path, so the root is resolved before this check.
  const std::string file = w.canonical("file");
  const struct {
    const char* command;
    ordered_json extra;
  } commands[] = {
      {"collection_open", ordered_json::object()},
      {"collection_reload", ordered_json::object()},
      {"collection_create", {{"name", ""}}},  // the root is checked before the name
      {"collection_meta_save", {{"meta", {{"name", "X"}}}}},
      {"collection_delete", ordered_json::object()},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.command);
    // Three bad roots: a relative path, a path that does not exist, and a regular file; each maps
    // to its own code and message.
    for (const auto& [root, want] : {std::pair<std::string, Failure>{"relative", {"invalid_path", "path must be absolute"}},
                                     {missing, {"io_error", "cannot access " + missing}},
                                     {w.tree("file").string(), {"invalid_path", file + " is not a directory"}}}) {
      // c.extra is const, so each pass copies it and then sets root.
      ordered_json args = c.extra;
      args["root"] = root;
      EXPECT_EQ(failure(w.call(c.command, args)), want) << root;
    }
  }
}

// Opening through a directory symlink, with a trailing slash, answers the resolved folder as root,
// not the link.
TEST(CollectionCommands, OpenReloadAndTheDtoRoot) {
  Workspace w;
  const fs::path root = w.collection("c", "Demo", {{"api/users/list.yaml", testing::request_yaml("list")}});
  fs::create_directory_symlink(root, w.tree("via"));
  Reply got = w.call("collection_open", {{"root", w.tree("via/").string()}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value.at("root"), root.string());
  EXPECT_EQ(request_paths(got.value), (std::vector<std::string>{"api/users/list.yaml"}));
  // Reload takes the real root and rereads the folder, so the meta name written by the builder
  // comes back.
  got = w.call("collection_reload", {{"root", root.string()}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value.at("meta").at("name"), "Demo");

  // A malformed request fails the reload with that file's error.
  w.folders.tree.write("c/bad.yaml", "name: [unclosed\n");
  got = w.call("collection_reload", {{"root", root.string()}});
  EXPECT_EQ(failure(got).first, "yaml_invalid");
  // The error names the bad file's full path under the resolved root, not the root itself.
  EXPECT_EQ(failure(got).second, "invalid YAML in " + (root / "bad.yaml").string());
}

// A folder without collection.yaml gives io_error naming the missing file, not the folder.
TEST(CollectionCommands, OpenOfAFolderWithoutCollectionFileNamesIt) {
  Workspace w;
  w.folders.tree.mkdir("empty");
  Reply got = w.call("collection_open", {{"root", w.canonical("empty")}});
  EXPECT_EQ(failure(got), (Failure{"io_error", "cannot access " + w.canonical("empty") + "/collection.yaml"}));
}

// The folder name comes from the trimmed name: "  Orders \t" becomes "Orders", whose folder
// "orders" is taken, as is "orders-2", so the first free one is "orders-3".
TEST(CollectionCommands, CreateTrimsNamesAndNumbersFolders) {
  Workspace w;
  w.folders.tree.mkdir("ws/orders");
  w.folders.tree.mkdir("ws/orders-2");
  const std::string ws = w.canonical("ws");
  Reply got = w.call("collection_create", {{"root", ws}, {"name", "  Orders \t"}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value.at("root"), ws + "/orders-3");
  EXPECT_TRUE(w.folders.tree.read("ws/orders-3/collection.yaml").starts_with("name: Orders\n"));
  EXPECT_TRUE(fs::is_directory(w.tree("ws/orders-3/environments")));
  // The meta reply carries default variables {} and auth null even though only the name was given.
  EXPECT_EQ(text::json_compact(got.value.at("meta")), R"({"name":"Orders","variables":{},"auth":null})");

  // A name that trims to nothing is refused as invalid_collection rather than giving a folder.
  EXPECT_EQ(failure(w.call("collection_create", {{"root", ws}, {"name", " \n "}})),
            (Failure{"invalid_collection", "collection name is required"}));
  // Still three entries (orders, orders-2, orders-3), so the refused create left no folder behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(w.tree("ws")), fs::directory_iterator()), 3);
}

// Unlike create, meta save keeps the name untrimmed but still refuses one that is blank after
// trimming; an unknown meta field is dropped and notes is kept.
TEST(CollectionCommands, MetaSaveWritesTheNameAsGivenAndMakesAnyFolderACollection) {
  Workspace w;
  w.folders.tree.mkdir("plain");
  const std::string root = w.canonical("plain");
  EXPECT_EQ(failure(w.call("collection_meta_save", {{"root", root}, {"meta", {{"name", " "}}}})),
            (Failure{"invalid_collection", "collection name is required"}));
  // The refused save wrote no collection.yaml, so the plain folder did not become a collection.
  EXPECT_FALSE(w.folders.tree.exists("plain/collection.yaml"));

  Reply got = w.call("collection_meta_save",
                     {{"root", root}, {"meta", {{"name", " Spaced "}, {"notes", "n"}, {"unknown", 1}}}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(text::json_compact(got.value.at("meta")), R"({"name":" Spaced ","notes":"n","variables":{},"auth":null})");

  // A meta without a name is refused by the bridge before the handler runs.
  got = w.call("collection_meta_save", {{"root", root}, {"meta", ordered_json::object()}});
  EXPECT_FALSE(got.ok);
  // A missing field is refused in the argument decoding, with a string reply naming the argument
  // and the command.
  EXPECT_EQ(got.value, "invalid args `meta` for command `collection_meta_save`: missing field `name`");
}

// Opening "a" sets a watch; a refused delete of another folder must still clear it, and must leave
// that folder in place.
TEST(CollectionCommands, DeleteStopsTheWatchEvenWhenRefused) {
  Workspace w;
  const fs::path a = w.collection("a");
  ASSERT_TRUE(w.call("collection_open", {{"root", a.string()}}).ok);
  w.folders.tree.mkdir("plain");
  EXPECT_EQ(failure(w.call("collection_delete", {{"root", w.canonical("plain")}})),
            (Failure{"invalid_collection", w.canonical("plain") + " is not a collection folder"}));
  // The lock's value points at the watched optional; empty means no collection is watched.
  EXPECT_FALSE(w.state->watcher.lock().value()->has_value());
  EXPECT_TRUE(fs::exists(w.tree("plain")));
  // A folder named collection.yaml is not the file.
  w.folders.tree.mkdir("fake/collection.yaml");
  EXPECT_EQ(failure(w.call("collection_delete", {{"root", w.canonical("fake")}})).first, "invalid_collection");
}

// Deleting through a link removes the folder it resolves to, leaves the link itself (now
// dangling), and answers null.
TEST(CollectionCommands, DeleteThroughALinkRemovesTheTargetAndKeepsTheLink) {
  Workspace w;
  const fs::path a = w.collection("a", "A", {{"x/y.yaml", testing::request_yaml("y")}});
  w.folders.tree.write("outside/keep.txt", "keep");
  fs::create_directory_symlink(w.tree("outside"), a / "link-out");
  fs::create_directory_symlink(a, w.tree("via"));
  ASSERT_TRUE(w.call("collection_open", {{"root", a.string()}}).ok);
  Reply got = w.call("collection_delete", {{"root", w.tree("via").string()}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_TRUE(got.value.is_null());
  EXPECT_FALSE(fs::exists(a));
  // is_symlink looks at the link itself, so this holds even though its target is gone.
  EXPECT_TRUE(fs::is_symlink(w.tree("via")));
  // A link inside is removed as a link; what it points to stays.
  EXPECT_EQ(w.folders.tree.read("outside/keep.txt"), "keep");
  // The watch set by the earlier open is cleared by the delete.
  EXPECT_FALSE(w.state->watcher.lock().value()->has_value());
}

// A lock holder that leaves by an exception poisons the watcher lock, and each command then either
// fails on it or goes on without it.
TEST(CollectionCommands, PoisonedWatcherLock) {
  Workspace w;
  const fs::path a = w.collection("a");
  try {
    // The guard is released while the exception unwinds, which marks the lock as poisoned.
    auto held = w.state->watcher.lock();
    throw std::runtime_error("holder ends abnormally");
  } catch (const std::runtime_error&) {
  }
  // Open needs the watcher, so it reports the poisoned lock as internal_error.
  EXPECT_EQ(failure(w.call("collection_open", {{"root", a.string()}})),
            (Failure{"internal_error", "watcher lock poisoned"}));
  // Deleting goes on without touching the watcher.
  EXPECT_TRUE(w.call("collection_delete", {{"root", a.string()}}).ok);
  EXPECT_FALSE(fs::exists(a));
}

}  // namespace
}  // namespace korvane::desktop
