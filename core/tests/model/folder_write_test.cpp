/*
 * Checks every write the model does on a collection folder: saving, checked saving with example
 * merging, moving, renaming, duplicating and deleting requests, pruning emptied folders, saving
 * and deleting environments, saving metadata, and creating a collection. The CollectionFolder
 * fixture creates a collection named "Demo" before each test and adds put and get shortcuts for
 * requests. listing takes a sorted snapshot of a tree, so a test can prove that a refused call
 * changed nothing and that no temporary file was left behind. The link tests check that paths
 * going outside the collection through links are refused, while links whose targets stay inside
 * are followed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "files/paths.hpp"
#include "model/load.hpp"
#include "model/store.hpp"
#include "support/temp_tree.hpp"

namespace korvane::model::disk {
namespace {

using korvane::testing::TempTree;
namespace fs = std::filesystem;

// A GET request with a URL and no examples; each test adds only the fields it needs.
Request make_request(std::string name, std::string url = "https://example.test/x") {
  Request r;
  r.name = std::move(name);
  r.method = Method::GET;
  r.url = std::move(url);
  return r;
}

// status defaults to 200, so two examples made with the same name compare equal.
Example make_example(std::string name, std::uint16_t status = 200) {
  Example e;
  e.name = std::move(name);
  e.status = status;
  return e;
}

Environment make_environment(std::string name) {
  Environment e;
  e.name = std::move(name);
  // A single plain variable, so an environment loaded back can be compared with a freshly built
  // one.
  e.variables["host"] = VariableValue::plain("h");
  return e;
}

// Every entry below the folder, relative and sorted, links not followed.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  // recursive_directory_iterator does not descend into folder links by default, so a link to
  // outside adds one entry and never lists what lies behind it.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // is_directory follows links, so the is_symlink check keeps a trailing "/" off linked folders
    // and marks only real folders.
    out.push_back(fs::relative(it->path(), root).string() + (it->is_directory() && !it->is_symlink() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

class CollectionFolder : public ::testing::Test {
 protected:
  // If the collection cannot be made, the test stops here instead of running against a half-built
  // folder.
  void SetUp() override { ASSERT_TRUE(create_collection(tree.root(), "Demo")); }

  // A failed ASSERT inside a helper returns only from the helper, so the test itself goes on after
  // a failed put.
  void put(const fs::path& relative, const Request& r) { ASSERT_TRUE(save_request(tree.root(), relative, r)); }
  Request get(const fs::path& relative) {
    auto r = load_request(tree / relative);
    EXPECT_TRUE(r) << r.error().debug();
    // A failed load gives an empty Request, so the following comparison fails instead of reading
    // an empty result.
    return r ? *r : Request{};
  }

  TempTree tree;
};

TEST_F(CollectionFolder, RoundTripsThroughLoadAndSave) {
  Request r = make_request("List users", "{{baseUrl}}/users");
  r.headers["Accept"] = "application/json";
  r.examples.push_back(make_example("ok"));
  put("users/list.yaml", r);
  ASSERT_TRUE(save_environment(tree.root(), make_environment("Dev")));

  const std::string before = tree.read("users/list.yaml");
  // The saved bytes equal write_request_yaml exactly, so the saver adds nothing of its own.
  EXPECT_EQ(before, request::write_request_yaml(r));
  const auto loaded = load_collection(tree.root());
  ASSERT_TRUE(loaded) << loaded.error().debug();
  ASSERT_EQ(loaded->requests.size(), 1u);
  EXPECT_EQ(loaded->requests[0].request, r);
  // The environment "Dev" is stored as environments/dev.yaml, as the listing below shows, yet
  // loads back with its name as given.
  EXPECT_EQ(loaded->environments.at(0), make_environment("Dev"));
  EXPECT_EQ(loaded->meta.name, "Demo");

  // Saving the loaded entry to its own path must reproduce the same bytes, so a load and save
  // round trip never changes a file.
  ASSERT_TRUE(save_request(tree.root(), loaded->requests[0].path, loaded->requests[0].request));
  EXPECT_EQ(tree.read("users/list.yaml"), before);
  // Nothing but the files themselves: no temporary file stays behind.
  EXPECT_EQ(listing(tree.root()), (std::vector<std::string>{"collection.yaml", "environments/", "environments/dev.yaml",
                                                             "users/", "users/list.yaml"}));
}

TEST_F(CollectionFolder, SavesKeepPermissionBits) {
  put("r.yaml", make_request("r"));
  // The second save replaces the file's content; the test checks that the 0600 mode set here
  // survives it rather than falling back to a default.
  fs::permissions(tree / "r.yaml", fs::perms::owner_read | fs::perms::owner_write);
  put("r.yaml", make_request("r2"));
  EXPECT_EQ(fs::status(tree / "r.yaml").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CollectionFolder, InvalidPathsAreRefusedBeforeAnythingIsTouched) {
  const auto before = listing(tree.root());
  // The cases are: escaping with "..", an absolute path, the reserved metadata file, anything
  // inside environments, and an extension other than ".yaml". Each of the five operations must
  // refuse them with "invalid_path".
  for (const char* bad : {"../x.yaml", "a/../../x.yaml", "/tmp/x.yaml", "collection.yaml", "environments/x.yaml",
                          "new/x.yml"}) {
    SCOPED_TRACE(bad);
    const auto saved = save_request(tree.root(), bad, make_request("x"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, "invalid_path");
    EXPECT_EQ(save_request_checked(tree.root(), bad, make_request("x"), std::vector<Example>{}).error().code,
              "invalid_path");
    EXPECT_EQ(delete_request(tree.root(), bad).error().code, "invalid_path");
    EXPECT_EQ(rename_request(tree.root(), bad, "y").error().code, "invalid_path");
    EXPECT_EQ(duplicate_request(tree.root(), bad).error().code, "invalid_path");
  }
  EXPECT_EQ(listing(tree.root()), before);
}

// The platform's calls would cut such a path at the NUL, which could name a reserved file.
TEST_F(CollectionFolder, PathsWithNulBytesTouchNothing) {
  using namespace std::string_literals;
  const auto before = listing(tree.root());
  const std::string meta = tree.read("collection.yaml");
  // The s literal keeps the embedded NUL in the path; a plain char literal would stop at it.
  const fs::path into_meta = "collection.yaml\0.x/y.yaml"s;
  const fs::path into_envs = "environments\0x/dev.yaml"s;

  // Delete and move report such a path as not found, while the saves below fail with "io_error"
  // and the kNulInPath detail.
  EXPECT_EQ(delete_request(tree.root(), into_meta).error().code, "request_not_found");
  EXPECT_EQ(move_request(tree.root(), into_meta, "z.yaml").error().code, "request_not_found");
  const auto saved = save_request(tree.root(), into_envs, make_request("x"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "io_error");
  EXPECT_EQ(saved.error().detail, std::string(files::kNulInPath));
  EXPECT_EQ(save_request(tree.root(), into_meta, make_request("x")).error().code, "io_error");
  EXPECT_EQ(load_collection(tree.root().string() + "\0"s).error().code, "io_error");

  EXPECT_EQ(listing(tree.root()), before);
  EXPECT_EQ(tree.read("collection.yaml"), meta);
}

TEST_F(CollectionFolder, CheckedSaveMergesExamples) {
  const Example a = make_example("a"), b = make_example("b"), c = make_example("c"), d = make_example("d");
  struct Case {
    const char* name;
    std::vector<Example> on_disk;
    std::vector<Example> base;
    std::vector<Example> editor;
    std::optional<std::vector<Example>> written;  // none: refused with "examples_changed"
  };
  // Merging compares three example lists: what is on disk, the base the editor started from, and
  // what the editor holds now. If the disk still equals the base, the editor's list is written; if
  // the editor still equals the base, the disk's list is kept; if both equal each other, that list
  // is written. Lists are compared in order, so a reordering counts as a change. Only when disk
  // and editor changed in different ways is the save refused.
  const Case cases[] = {
      {"disk unchanged: the editor's examples", {a}, {a}, {a, b}, std::vector{a, b}},
      {"editor unchanged: the disk's examples", {a, c}, {a}, {a}, std::vector{a, c}},
      {"both equal: the disk's examples", {c}, {a}, {c}, std::vector{c}},
      {"order matters", {b, a}, {a, b}, {a, b}, std::vector{b, a}},
      {"both changed", {a, c}, {a}, {a, d}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request disk = make_request("on disk");
    disk.examples = c.on_disk;
    put("r.yaml", disk);
    const std::string before = tree.read("r.yaml");

    Request edited = make_request("edited", "https://example.test/edited");
    edited.examples = c.editor;
    const auto saved = save_request_checked(tree.root(), "r.yaml", edited, c.base);
    if (!c.written) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(),
                AppError::new_("examples_changed",
                               "Examples changed on disk. Reload the request before saving your example edits."));
      // A refused save leaves the file's bytes untouched.
      EXPECT_EQ(tree.read("r.yaml"), before);
      continue;
    }
    ASSERT_TRUE(saved) << saved.error().debug();
    Request expected = edited;
    // Name, URL and other fields always come from the editor; only the example list is merged.
    expected.examples = *c.written;
    EXPECT_EQ(get("r.yaml"), expected);
    EXPECT_EQ(edited.examples, c.editor);  // the caller's request is not changed
  }
}

TEST_F(CollectionFolder, CheckedSaveWithBaseNeedsTheFile) {
  // With base examples the file must already exist to be compared against, and the refusal creates
  // no parent folder.
  const auto saved = save_request_checked(tree.root(), "a/missing.yaml", make_request("m"), std::vector<Example>{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), AppError::io(tree / "a/missing.yaml", "No such file or directory (os error 2)"));
  EXPECT_FALSE(tree.exists("a"));

  tree.write("broken.yaml", "name: [\n");
  // A file on disk that does not parse also blocks a checked save.
  EXPECT_EQ(save_request_checked(tree.root(), "broken.yaml", make_request("m"), std::vector<Example>{}).error().code,
            "yaml_invalid");

  // Without base examples the file and its folders are created.
  ASSERT_TRUE(save_request_checked(tree.root(), "a/b/new.yaml", make_request("n"), std::nullopt));
  EXPECT_EQ(get("a/b/new.yaml").name, "n");
}

TEST_F(CollectionFolder, MovesRequests) {
  put("a/b/x.yaml", make_request("x"));
  put("taken.yaml", make_request("t"));

  // "./a//b/x.yaml" resolves to the same file, so the move succeeds and the file stays where it
  // was.
  ASSERT_TRUE(move_request(tree.root(), "a/b/x.yaml", "./a//b/x.yaml"));
  EXPECT_TRUE(tree.exists("a/b/x.yaml"));

  const auto taken = move_request(tree.root(), "a/b/x.yaml", "taken.yaml");
  ASSERT_FALSE(taken);
  // Error messages quote the paths as the caller passed them.
  EXPECT_EQ(taken.error(), AppError::new_("request_exists", "request taken.yaml already exists"));

  EXPECT_EQ(move_request(tree.root(), "none.yaml", "y.yaml").error(),
            AppError::new_("request_not_found", "request none.yaml does not exist"));
  EXPECT_EQ(move_request(tree.root(), "a/b/x.yaml", "y.yml").error().code, "invalid_path");

  const std::string content = tree.read("a/b/x.yaml");
  ASSERT_TRUE(move_request(tree.root(), "a/b/x.yaml", "c/d/x.yaml"));
  EXPECT_EQ(tree.read("c/d/x.yaml"), content);
  // The emptied folders go, up to the collection folder.
  EXPECT_FALSE(tree.exists("a"));
  EXPECT_TRUE(tree.exists("collection.yaml"));

  // A folder that still holds a hidden file stays.
  tree.write("c/d/.keep", "");
  ASSERT_TRUE(move_request(tree.root(), "c/d/x.yaml", "x.yaml"));
  EXPECT_TRUE(tree.exists("c/d/.keep"));
}

TEST_F(CollectionFolder, RenamesRequests) {
  put("a/b/old.yaml", make_request("Old"));
  put("a/b/users.yaml", make_request("Users"));

  // The new name is trimmed and turned into the lowercase stem "users". That file is taken, so
  // "-2" is added, and the file stays in its folder. The stored name is the trimmed "Users".
  const auto renamed = rename_request(tree.root(), "a/b/old.yaml", "  Users  ");
  ASSERT_TRUE(renamed) << renamed.error().debug();
  EXPECT_EQ(*renamed, fs::path("a/b/users-2.yaml"));
  EXPECT_FALSE(tree.exists("a/b/old.yaml"));
  EXPECT_EQ(get("a/b/users-2.yaml").name, "Users");

  // The same stem keeps the file.
  const auto same = rename_request(tree.root(), "a/b/users.yaml", "USERS");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, fs::path("a/b/users.yaml"));
  EXPECT_EQ(get("a/b/users.yaml").name, "USERS");

  // Moving the last request out prunes the folders.
  put("solo/only.yaml", make_request("Only"));
  ASSERT_TRUE(rename_request(tree.root(), "solo/only.yaml", "Renamed"));
  EXPECT_TRUE(tree.exists("solo/renamed.yaml"));

  const std::string before = tree.read("a/b/users.yaml");
  // A name of only whitespace is refused and the file's bytes stay as they were.
  EXPECT_EQ(rename_request(tree.root(), "a/b/users.yaml", " \t\n").error(),
            AppError::new_("invalid_request", "request name is required"));
  EXPECT_EQ(rename_request(tree.root(), "a/b/none.yaml", "x").error().code, "request_not_found");
  EXPECT_EQ(tree.read("a/b/users.yaml"), before);
}

TEST_F(CollectionFolder, DuplicatesRequests) {
  put("users.yaml", make_request("Users"));
  put("Users List.yaml", make_request("List"));

  const auto first = duplicate_request(tree.root(), "users.yaml");
  const auto second = duplicate_request(tree.root(), "users.yaml");
  ASSERT_TRUE(first && second);
  // The copy gets "-copy" added to the stem, and "-copy-2" when that is taken. The request name
  // gets " copy" added, the same for both copies.
  EXPECT_EQ(*first, fs::path("users-copy.yaml"));
  EXPECT_EQ(*second, fs::path("users-copy-2.yaml"));
  EXPECT_EQ(get("users-copy.yaml").name, "Users copy");
  EXPECT_EQ(get("users-copy-2.yaml").name, "Users copy");

  const auto spaced = duplicate_request(tree.root(), "Users List.yaml");
  ASSERT_TRUE(spaced);
  // Spaces in the source stem are kept as they are; unlike rename, duplicate does not rebuild the
  // stem from the name.
  EXPECT_EQ(*spaced, fs::path("Users List-copy.yaml"));
}

TEST_F(CollectionFolder, DeletesRequests) {
  put("a/b/x.yaml", make_request("x"));
  ASSERT_TRUE(delete_request(tree.root(), "a/b/x.yaml"));
  // Deleting the only file also removes the emptied a/b and a.
  EXPECT_FALSE(tree.exists("a"));
  EXPECT_EQ(delete_request(tree.root(), "a/b/x.yaml").error().code, "request_not_found");
  tree.mkdir("dir.yaml");
  // A folder whose name ends in .yaml is not a request, so deleting it reports
  // "request_not_found".
  EXPECT_EQ(delete_request(tree.root(), "dir.yaml").error().code, "request_not_found");
}

TEST_F(CollectionFolder, PruneStopsAtTheCollectionFolder) {
  tree.mkdir("a/b/c");
  // Pruning starts at the given folder and removes it and each emptied parent up to the collection
  // folder, here c, b and a.
  prune_empty_dirs(tree.root(), tree / "a/b/c");
  EXPECT_FALSE(tree.exists("a"));
  fs::remove(tree / "collection.yaml");
  fs::remove(tree / "environments");
  // The collection folder itself is never removed, even when it is empty, whether pruning starts
  // at it or at a folder that does not exist.
  prune_empty_dirs(tree.root(), tree.root());
  EXPECT_TRUE(fs::exists(tree.root()));
  prune_empty_dirs(tree / "sub", tree.root());
  EXPECT_TRUE(fs::exists(tree.root()));
}

TEST_F(CollectionFolder, SavesAndRenamesEnvironments) {
  ASSERT_TRUE(save_environment(tree.root(), make_environment("Dev")));
  // The file name is the environment name in lowercase, so "Dev" is stored as dev.yaml.
  EXPECT_TRUE(tree.exists("environments/dev.yaml"));

  const auto again = save_environment(tree.root(), make_environment(" dev "));
  ASSERT_FALSE(again);
  // " dev " maps to the same file as "Dev"; it is refused, and the message quotes the name exactly
  // as passed.
  EXPECT_EQ(again.error(), AppError::new_("environment_exists", "environment ' dev ' already exists"));

  // The previous name maps to the same file: rewritten in place, the name stored as passed.
  Environment changed = make_environment("dev");
  changed.variables["host"] = VariableValue::plain("changed");
  // The first argument is the environment's previous name, here mapped to dev.yaml, the same file
  // as the new name "dev".
  ASSERT_TRUE(save_environment_as(tree.root(), std::string("Dev"), changed));
  auto loaded = load_collection(tree.root());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->environments.size(), 1u);
  EXPECT_EQ(loaded->environments[0], changed);

  // A new name moves the file.
  ASSERT_TRUE(save_environment_as(tree.root(), std::string("dev"), make_environment("Staging Env")));
  EXPECT_FALSE(tree.exists("environments/dev.yaml"));
  EXPECT_TRUE(tree.exists("environments/staging-env.yaml"));

  // Onto another environment's file: refused, both stay.
  ASSERT_TRUE(save_environment(tree.root(), make_environment("prod")));
  // "staging env" maps to the existing staging-env.yaml, which belongs to a different environment
  // than the previous name "prod", so the save is refused.
  EXPECT_EQ(save_environment_as(tree.root(), std::string("prod"), make_environment("staging env")).error().code,
            "environment_exists");
  EXPECT_TRUE(tree.exists("environments/prod.yaml"));

  // "!!" leaves no characters for a file name, so it counts as a missing name.
  EXPECT_EQ(save_environment(tree.root(), make_environment("!!")).error(),
            AppError::new_("invalid_environment", "environment name is required"));
  EXPECT_EQ(save_environment_as(tree.root(), std::string("  "), make_environment("ok")).error().code,
            "invalid_environment");
}

TEST_F(CollectionFolder, DeletesEnvironments) {
  ASSERT_TRUE(save_environment(tree.root(), make_environment("dev")));
  // Deletion finds the file by the same name mapping, so "Dev" removes dev.yaml; the environments
  // folder stays.
  ASSERT_TRUE(delete_environment(tree.root(), "Dev"));
  EXPECT_FALSE(tree.exists("environments/dev.yaml"));
  EXPECT_TRUE(tree.exists("environments"));
  // Deleting an environment that is already gone still succeeds.
  EXPECT_TRUE(delete_environment(tree.root(), "dev"));  // already gone
  EXPECT_EQ(delete_environment(tree.root(), "").error().code, "invalid_environment");
}

TEST_F(CollectionFolder, SavesMetadata) {
  CollectionMeta meta;
  meta.name = " Renamed ";
  meta.notes = "n";
  ASSERT_TRUE(save_collection_meta(tree.root(), meta));
  // The name is stored as given, surrounding spaces included, and loads back unchanged.
  EXPECT_EQ(load_collection_meta(tree.root()).value(), meta);

  meta.name = " \t ";
  EXPECT_EQ(save_collection_meta(tree.root(), meta).error(),
            AppError::new_("invalid_collection", "collection name is required"));

  meta.name = "x";
  // A missing collection folder is not created; the error names the collection.yaml that could not
  // be written, with errno 2.
  EXPECT_EQ(save_collection_meta(tree / "missing", meta).error(),
            AppError::io(tree / "missing/collection.yaml", "No such file or directory (os error 2)"));
  // The same folder written with a trailing "/" is still the folder the file would be in.
  EXPECT_EQ(save_collection_meta(tree / "missing/", meta).error(),
            AppError::io(tree / "missing/collection.yaml", "No such file or directory (os error 2)"));
}

TEST(CreateCollection, MakesTheFoldersEvenForABlankName) {
  TempTree tree;
  // Missing parent folders are created, along with the environments folder.
  ASSERT_TRUE(create_collection(tree / "new/coll", "My API"));
  EXPECT_TRUE(fs::is_directory(tree / "new/coll/environments"));
  EXPECT_EQ(load_collection(tree / "new/coll").value().meta.name, "My API");

  EXPECT_EQ(create_collection(tree / "blank", " ").error().code, "invalid_collection");
  // The folders are made before the name is checked, so a blank name is refused but still leaves
  // the folders behind.
  EXPECT_TRUE(fs::is_directory(tree / "blank/environments"));

  tree.write("file", "x");
  // A folder cannot be made below a regular file, and the message names the requested collection
  // path.
  EXPECT_EQ(create_collection(tree / "file/sub", "x").error().message, "cannot access " + (tree / "file/sub").string());
}

// Links that lead out of the collection never carry a write, move or delete outside it.
TEST(CollectionFolderLinks, NothingLandsOutsideTheCollection) {
  TempTree tree, outside;
  ASSERT_TRUE(create_collection(tree.root(), "Demo"));
  outside.write("x.yaml", "name: outside\nmethod: GET\nurl: /\n");
  outside.write("target.yaml", "name: target\nmethod: GET\nurl: /\n");
  fs::create_directory_symlink(outside.root(), tree / "out");
  fs::create_symlink(outside / "target.yaml", tree / "link.yaml");
  const auto outside_before = listing(outside.root());
  const std::string x_before = outside.read("x.yaml");
  const std::string target_before = outside.read("target.yaml");

  // The refusal message carries the path as the caller passed it.
  const auto refused = [](const auto& result, const char* path) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              AppError::new_("invalid_path",
                             std::string("request path must be relative and stay inside the collection: ") + path));
  };
  // A folder link to outside, new folders below such a link, and a file link to outside are all
  // refused, and so are delete, move and rename through them.
  refused(save_request(tree.root(), "out/x.yaml", make_request("x")), "out/x.yaml");
  refused(save_request(tree.root(), "out/new/deep/x.yaml", make_request("x")), "out/new/deep/x.yaml");
  refused(save_request(tree.root(), "link.yaml", make_request("x")), "link.yaml");
  refused(delete_request(tree.root(), "out/x.yaml"), "out/x.yaml");
  refused(move_request(tree.root(), "out/x.yaml", "moved.yaml"), "out/x.yaml");
  refused(rename_request(tree.root(), "out/x.yaml", "Other"), "out/x.yaml");
  ASSERT_TRUE(save_request(tree.root(), "mine.yaml", make_request("mine")));
  // A move whose destination lies through the link is refused as well, and the source stays in
  // place.
  refused(move_request(tree.root(), "mine.yaml", "out/mine.yaml"), "out/mine.yaml");

  EXPECT_EQ(listing(outside.root()), outside_before);
  EXPECT_EQ(outside.read("x.yaml"), x_before);
  EXPECT_EQ(outside.read("target.yaml"), target_before);
  EXPECT_TRUE(tree.exists("mine.yaml"));
  EXPECT_FALSE(tree.exists("moved.yaml"));

  // Reading through such links is no write: duplicating writes the copy inside.
  const auto copy = duplicate_request(tree.root(), "link.yaml");
  ASSERT_TRUE(copy) << copy.error().debug();
  EXPECT_EQ(*copy, fs::path("link-copy.yaml"));
  EXPECT_EQ(listing(outside.root()), outside_before);
}

TEST(CollectionFolderLinks, EnvironmentsAndMetadataStayInside) {
  TempTree tree, outside;
  tree.write("collection.yaml", "name: Demo\n");
  outside.write("dev.yaml", "name: dev\n");
  outside.write("meta.yaml", "name: outside\n");
  fs::create_directory_symlink(outside.root(), tree / "environments");
  const auto outside_before = listing(outside.root());

  const auto env_saved = save_environment(tree.root(), make_environment("new"));
  ASSERT_FALSE(env_saved);
  // When the environments folder itself is a link to outside, saving and deleting environments are
  // refused, and the message names that folder.
  EXPECT_EQ(env_saved.error(), AppError::new_("invalid_path", "path must stay inside the collection: " +
                                                                   (tree / "environments").string()));
  EXPECT_EQ(delete_environment(tree.root(), "dev").error().code, "invalid_path");

  fs::remove(tree / "collection.yaml");
  fs::create_symlink(outside / "meta.yaml", tree / "collection.yaml");
  CollectionMeta meta;
  meta.name = "x";
  // A collection.yaml that links outside is also refused, and the file it points to keeps its
  // text.
  EXPECT_EQ(save_collection_meta(tree.root(), meta).error().code, "invalid_path");
  EXPECT_EQ(listing(outside.root()), outside_before);
  EXPECT_EQ(outside.read("meta.yaml"), "name: outside\n");
}

TEST(CollectionFolderLinks, LinksInsideTheCollectionAreFollowed) {
  TempTree holder;
  holder.mkdir("real");
  fs::create_directory_symlink(holder / "real", holder / "linked");
  const fs::path root = holder / "linked";  // the collection folder itself is reached through a link
  // The collection folder itself is reached through a link; links whose targets stay inside the
  // real folder are still allowed.
  ASSERT_TRUE(create_collection(root, "Demo"));
  ASSERT_TRUE(save_request(root, "a/real.yaml", make_request("real")));
  fs::create_symlink(holder / "real/a/real.yaml", holder / "real/alias.yaml");
  fs::create_directory_symlink(holder / "real/a", holder / "real/b");

  // A write through a file link lands on the linked file, and the link stays.
  ASSERT_TRUE(save_request(root, "alias.yaml", make_request("through link")));
  EXPECT_TRUE(fs::is_symlink(root / "alias.yaml"));
  EXPECT_EQ(load_request(holder / "real/a/real.yaml").value().name, "through link");

  // Through the folder link "b", the file is created in, and then deleted from, the real folder a.
  ASSERT_TRUE(save_request(root, "b/other.yaml", make_request("other")));
  EXPECT_TRUE(fs::exists(holder / "real/a/other.yaml"));
  ASSERT_TRUE(delete_request(root, "b/other.yaml"));
  EXPECT_FALSE(fs::exists(holder / "real/a/other.yaml"));
  // Moving a file link moves the link itself, and it stays a link at its new path.
  ASSERT_TRUE(move_request(root, "alias.yaml", "moved-alias.yaml"));
  EXPECT_TRUE(fs::is_symlink(root / "moved-alias.yaml"));
}

}  // namespace
}  // namespace korvane::model::disk
