/*
 * Tests the request-file and environment commands of one collection: save, move, delete,
 * duplicate, rename, and environment save and delete. The Files fixture creates collection c named
 * Demo with one request at users/get-user.yaml. Most replies are the reloaded collection, checked
 * through request_paths. Helpers build request JSON with an examples list and read example names
 * back from disk, so the merge test can see which side's examples were kept.
 */
#include <gtest/gtest.h>

#include "model/load.hpp"
#include "workspace_fixture.hpp"

namespace korvane::desktop {
namespace {

// The fixture's names: Workspace, failure, Failure, ordered_json, fs and the builders.
using namespace testing;
using Paths = std::vector<std::string>;

// A minimal GET request with the given name and examples list.
ordered_json request(std::string name, ordered_json examples = ordered_json::array()) {
  return {{"name", std::move(name)}, {"method", "GET"}, {"url", "http://x"}, {"examples", std::move(examples)}};
}
ordered_json example(const std::string& name) { return {{"name", name}, {"status", 200}}; }
// Answers an empty list when the file does not load.
std::vector<std::string> example_names(const fs::path& file) {
  auto r = model::disk::load_request(file);
  std::vector<std::string> out;
  if (r) {
    for (const auto& e : r->examples) out.push_back(e.name);
  }
  return out;
}

struct Files : ::testing::Test {
  Workspace w;
  // Each test gets its own workspace and a collection with one request in a subfolder.
  fs::path root = w.collection("c", "Demo", {{"users/get-user.yaml", testing::request_yaml("Get user")}});
  std::string r = root.string();
};

// Saving to a nested path creates the missing folders, and the reply lists request paths sorted.
TEST_F(Files, SaveCreatesFoldersAndAnswersTheReloadedCollection) {
  Reply got = w.call("request_save", {{"root", r}, {"requestPath", "new/deep/a.yaml"}, {"request", request("A")},
                                      {"expectedExamples", nullptr}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(request_paths(got.value), (Paths{"new/deep/a.yaml", "users/get-user.yaml"}));
  // Left out is the same as null.
  got = w.call("request_save", {{"root", r}, {"requestPath", "b.yaml"}, {"request", request("B")}});
  ASSERT_TRUE(got.ok) << got.value;
  // b.yaml sorts before new/ and users/, so it is the first request in the reply.
  EXPECT_EQ(got.value.at("requests").at(0).at("request").at("name"), "B");
}

// The suffix must be exactly lowercase .yaml, and the path must not leave the collection or hit
// environments/ or collection.yaml.
TEST_F(Files, SaveRefusals) {
  const struct {
    const char* path;
    Failure want;
  } cases[] = {
      {"a.YAML", {"invalid_path", "request path must use the .yaml extension: a.YAML"}},
      {"../x.yaml", {"invalid_path", "request path must be relative and stay inside the collection: ../x.yaml"}},
      {"environments/dev.yaml",
       {"invalid_path", "request path must be relative and stay inside the collection: environments/dev.yaml"}},
      {"collection.yaml", {"invalid_path", "request path must be relative and stay inside the collection: collection.yaml"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(failure(w.call("request_save", {{"root", r}, {"requestPath", c.path}, {"request", request("A")}})), c.want);
  }
  // With expected examples the file must exist.
  EXPECT_EQ(failure(w.call("request_save", {{"root", r},
                                            {"requestPath", "none.yaml"},
                                            {"request", request("A")},
                                            {"expectedExamples", ordered_json::array()}})),
            (Failure{"io_error", "cannot access " + r + "/none.yaml"}));
  // A mistyped argument is the bridge's refusal.
  Reply got = w.call("request_save", {{"root", r}, {"requestPath", 5}, {"request", request("A")}});
  // The reply is the argument decoding's message string, not a code-and-message failure.
  EXPECT_FALSE(got.ok);
  EXPECT_TRUE(got.value.is_string());
}

// expectedExamples is the list the editor loaded. The save keeps the editor's examples if the disk
// still matches that list, and keeps the disk's if the editor's match it. It refuses when both
// changed.
TEST_F(Files, SaveMergesExamplesWrittenMeanwhile) {
  const std::string path = "e.yaml";
  const auto save = [&](ordered_json mine, ordered_json base) {
    return w.call("request_save", {{"root", r}, {"requestPath", path}, {"request", request("E", std::move(mine))},
                                   {"expectedExamples", std::move(base)}});
  };
  // Saving without expectedExamples overwrites the disk, which acts as a change made elsewhere.
  const auto put_disk = [&](ordered_json examples) {
    ASSERT_TRUE(w.call("request_save", {{"root", r}, {"requestPath", path}, {"request", request("E", std::move(examples))}}).ok);
  };
  const ordered_json A = example("A"), B = example("B"), C = example("C");
  put_disk({A});
  ASSERT_TRUE(save({A, B}, {A}).ok);  // nobody else changed them: mine are saved
  EXPECT_EQ(example_names(root / path), (Paths{"A", "B"}));
  put_disk({A, C});
  ASSERT_TRUE(save({A}, {A}).ok);  // the editor did not change them: the disk's stay
  EXPECT_EQ(example_names(root / path), (Paths{"A", "C"}));
  // Both sides changed (disk A,C and mine A,B against base A), so the save is refused and the disk
  // is left alone.
  EXPECT_EQ(failure(save({A, B}, {A})),
            (Failure{"examples_changed", "Examples changed on disk. Reload the request before saving your example edits."}));
  EXPECT_EQ(example_names(root / path), (Paths{"A", "C"}));
}

// A move onto itself is accepted and changes nothing; moving out of users removes the now-empty
// folder.
TEST_F(Files, MoveAndDeletePruneEmptyFoldersButNeverTheCollection) {
  Reply got = w.call("request_move", {{"root", r}, {"from", "users/get-user.yaml"}, {"to", "users/get-user.yaml"}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(request_paths(got.value), (Paths{"users/get-user.yaml"}));
  got = w.call("request_move", {{"root", r}, {"from", "users/get-user.yaml"}, {"to", "top.yaml"}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(request_paths(got.value), (Paths{"top.yaml"}));
  EXPECT_FALSE(fs::exists(root / "users"));
  w.folders.tree.write("c/other.yaml", testing::request_yaml("o"));
  // A move never replaces an existing request.
  EXPECT_EQ(failure(w.call("request_move", {{"root", r}, {"from", "top.yaml"}, {"to", "other.yaml"}})),
            (Failure{"request_exists", "request other.yaml already exists"}));
  EXPECT_EQ(failure(w.call("request_move", {{"root", r}, {"from", "gone.yaml"}, {"to", "x.yaml"}})),
            (Failure{"request_not_found", "request gone.yaml does not exist"}));
  // The target path follows the same rules as save, so a .json target is refused.
  EXPECT_EQ(failure(w.call("request_move", {{"root", r}, {"from", "top.yaml"}, {"to", "x.json"}})).first, "invalid_path");

  got = w.call("request_delete", {{"root", r}, {"requestPath", "top.yaml"}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(request_paths(got.value), (Paths{"other.yaml"}));
  EXPECT_EQ(failure(w.call("request_delete", {{"root", r}, {"requestPath", "top.yaml"}})),
            (Failure{"request_not_found", "request top.yaml does not exist"}));
  ASSERT_TRUE(w.call("request_delete", {{"root", r}, {"requestPath", "other.yaml"}}).ok);
  // Deleting the last request prunes empty subfolders but keeps the collection folder itself.
  EXPECT_TRUE(fs::is_directory(root));
}

TEST_F(Files, DuplicateAndRenameAnswerTheNewPath) {
  Reply got = w.call("request_duplicate", {{"root", r}, {"requestPath", "users/get-user.yaml"}});
  ASSERT_TRUE(got.ok) << got.value;
  // A duplicate gets "-copy" on its stem, then "-copy-2"; its name inside gets " copy".
  EXPECT_EQ(got.value.at("path"), "users/get-user-copy.yaml");
  EXPECT_EQ(got.value.at("collection").at("root"), r);
  got = w.call("request_duplicate", {{"root", r}, {"requestPath", "users/get-user.yaml"}});
  EXPECT_EQ(got.value.at("path"), "users/get-user-copy-2.yaml");
  EXPECT_EQ(model::disk::load_request(root / "users/get-user-copy.yaml")->name, "Get user copy");

  // Same stem: only the name inside changes.
  got = w.call("request_rename", {{"root", r}, {"requestPath", "users/get-user.yaml"}, {"name", " Get  User "}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value.at("path"), "users/get-user.yaml");
  // Leading and trailing spaces are trimmed but inner ones kept; the slug is still get-user, so
  // the file stays where it is.
  EXPECT_EQ(model::disk::load_request(root / "users/get-user.yaml")->name, "Get  User");
  // A taken stem gets the next number and the old file goes.
  got = w.call("request_rename", {{"root", r}, {"requestPath", "users/get-user.yaml"}, {"name", "Get user copy"}});
  ASSERT_TRUE(got.ok) << got.value;
  // "Get user copy" slugs to get-user-copy, which is taken, as is -2, so the rename takes -3.
  EXPECT_EQ(got.value.at("path"), "users/get-user-copy-3.yaml");
  EXPECT_EQ(request_paths(got.value.at("collection")),
            (Paths{"users/get-user-copy-2.yaml", "users/get-user-copy-3.yaml", "users/get-user-copy.yaml"}));

  // The name is checked before the request is looked up, so a blank name is refused even for a
  // missing file.
  EXPECT_EQ(failure(w.call("request_rename", {{"root", r}, {"requestPath", "nope.yaml"}, {"name", " "}})),
            (Failure{"invalid_request", "request name is required"}));
  EXPECT_EQ(failure(w.call("request_rename", {{"root", r}, {"requestPath", "nope.yaml"}, {"name", "x"}})),
            (Failure{"request_not_found", "request nope.yaml does not exist"}));
  EXPECT_EQ(failure(w.call("request_duplicate", {{"root", r}, {"requestPath", "nope.yaml"}})),
            (Failure{"request_not_found", "request nope.yaml does not exist"}));
}

// The new file is written before the reload fails on the broken one, and is not rolled back.
TEST_F(Files, AChangeWhoseReloadFailsStaysOnDisk) {
  w.folders.tree.write("c/broken.yaml", "name: [\n");
  Reply got = w.call("request_save", {{"root", r}, {"requestPath", "ok.yaml"}, {"request", request("ok")}});
  EXPECT_EQ(failure(got), (Failure{"yaml_invalid", "invalid YAML in " + r + "/broken.yaml"}));
  EXPECT_TRUE(fs::exists(root / "ok.yaml"));
}

TEST_F(Files, EnvironmentsSaveRenameAndDelete) {
  const auto env = [](std::string name) { return ordered_json{{"name", std::move(name)}, {"variables", {{"h", "x"}}}}; };
  // A null previousName means a new environment, stored under its slugged name.
  Reply got = w.call("environment_save", {{"root", r}, {"previousName", nullptr}, {"environment", env("Staging")}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_TRUE(fs::exists(root / "environments/staging.yaml"));
  EXPECT_EQ(text::json_compact(got.value.at("environments")), R"([{"name":"Staging","variables":{"h":"x"}}])");
  ASSERT_TRUE(w.call("environment_save", {{"root", r}, {"previousName", "Staging"}, {"environment", env("Staging")}}).ok);
  // Renaming writes production.yaml and removes the file of the previous name.
  got = w.call("environment_save", {{"root", r}, {"previousName", "Staging"}, {"environment", env("Production")}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_TRUE(fs::exists(root / "environments/production.yaml"));
  EXPECT_FALSE(fs::exists(root / "environments/staging.yaml"));

  ASSERT_TRUE(w.call("environment_save", {{"root", r}, {"environment", env("Dev")}}).ok);
  // "production" clashes with the existing Production, so the rename is refused and dev.yaml
  // stays.
  EXPECT_EQ(failure(w.call("environment_save", {{"root", r}, {"previousName", "Dev"}, {"environment", env("production")}})),
            (Failure{"environment_exists", "environment 'production' already exists"}));
  EXPECT_TRUE(fs::exists(root / "environments/dev.yaml"));
  EXPECT_EQ(failure(w.call("environment_save", {{"root", r}, {"previousName", ""}, {"environment", env("X")}})),
            (Failure{"invalid_environment", "environment name is required"}));
  // "---" gives no usable file name, so it counts as having no name.
  EXPECT_EQ(failure(w.call("environment_save", {{"root", r}, {"environment", env("---")}})),
            (Failure{"invalid_environment", "environment name is required"}));
  // A previous file already gone is no error.
  ASSERT_TRUE(w.call("environment_save", {{"root", r}, {"previousName", "Gone"}, {"environment", env("Fresh")}}).ok);

  got = w.call("environment_delete", {{"root", r}, {"name", "Dev"}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_FALSE(fs::exists(root / "environments/dev.yaml"));
  // Deleting a name that does not exist succeeds; Production and Fresh remain.
  got = w.call("environment_delete", {{"root", r}, {"name", "never"}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value.at("environments").size(), 2u);
  // A blank name is refused instead of being looked up.
  EXPECT_EQ(failure(w.call("environment_delete", {{"root", r}, {"name", " "}})),
            (Failure{"invalid_environment", "environment name is required"}));
}

}  // namespace
}  // namespace korvane::desktop
