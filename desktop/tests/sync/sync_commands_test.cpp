/*
 * Drives the sync commands end to end through the dispatcher against a real bare git repository
 * built in a temporary tree. GitSyncApp points HOME at a private folder before any git runs, seeds
 * the bare remote with a two-file collection through a throwaway clone, and only then starts the
 * application state, so every test begins with one commit on main in the remote. Each test then
 * calls commands in the order a user would (create or register a workspace, configure sync, review
 * with sync_preview or sync_diff, apply) and checks each reply by its ok flag, code and message.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "../app_fixture.hpp"
#include "dispatch.hpp"
#include "remote/manifest.hpp"

namespace korvane::desktop {
namespace {

using testing::AppFolders;
using testing::RecordingApp;

// ASSERT_EQ returns only from this helper, so a failing command is recorded but the calling test
// keeps running.
void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

struct GitSyncApp {
  AppFolders folders;
  std::shared_ptr<AppState> state;
  RecordingApp app;
  // Built from folders.tree, which works only because folders is declared above this member.
  std::filesystem::path remote = folders.tree / "remote.git";
  // Captured before the constructor overrides HOME; an unset HOME is saved as the empty string,
  // and the destructor restores that rather than unsetting it.
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";

  GitSyncApp() {
    // The folder must exist before HOME points at it, so git's per-user configuration is looked up
    // inside the test tree.
    folders.tree.mkdir("home");
    ::setenv("HOME", folders.home().c_str(), 1);  // git never reads the user's own configuration
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // The seed clone exists only to make the first commit; cloning the still empty bare repository
    // warns on stderr, hence the redirect.
    const auto seed = folders.tree / "seed";
    sh("git init -q --bare -b main " + remote.string());
    sh("git clone -q " + remote.string() + " " + seed.string() + " 2>/dev/null");
    folders.tree.write("seed/api/collection.yaml", "name: api\n");
    folders.tree.write("seed/api/get.yaml", "v: 1\n");
    // The identity is passed per command with -c because the private HOME holds no git
    // configuration; pushing HEAD creates the remote's first branch.
    sh("cd " + seed.string() + " && git add -A && git -c user.name=Seed -c user.email=s@example.com commit -q -m seed"
       " && git push -q origin HEAD 2>/dev/null");
    // The state starts only after the remote is seeded, so no test meets an empty remote.
    state = folders.start();
  }
  ~GitSyncApp() { ::setenv("HOME", old_home.c_str(), 1); }
  // The arguments are serialised to text, the form dispatch takes in the running application.
  Reply call(std::string_view command, const nlohmann::ordered_json& args) {
    return dispatch(*state, app, command, args.dump());
  }
};

// One workspace is taken through a failed creation, creation from the remote, a local edit seen by
// status, diff and preview, a refused and an accepted apply, a stale re-apply, connection tests
// and finally removal of its sync settings.
TEST(SyncCommands, GitWorkspaceFromRemoteThroughReviewAndPush) {
  GitSyncApp c;
  const nlohmann::ordered_json git = {{"auto", "off"}, {"kind", "git"}};
  // The URL points at no repository; the later check that no "broken" folder exists shows the
  // failed creation leaves nothing behind.
  auto bad = c.call("workspace_from_remote", {{"name", "Broken"}, {"config", git}, {"remoteUrl", (c.folders.tree / "none.git").string()}});
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.value["code"], "sync_error");
  // A git remote without remoteUrl is refused by message.
  EXPECT_EQ(c.call("workspace_from_remote", {{"name", "X"}, {"config", git}}).value["message"], "git URL is required");

  auto made = c.call("workspace_from_remote", {{"name", "Team API"}, {"config", git}, {"remoteUrl", c.remote.string()}});
  ASSERT_TRUE(made.ok) << made.value.dump();
  const std::string root = made.value["activeWorkspaceRoot"];
  // The name "Team API" becomes the folder name team-api.
  EXPECT_EQ(std::filesystem::path(root).filename(), "team-api");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root).parent_path() / "broken"));
  // The stored sync settings are the ones passed in, key for key.
  EXPECT_EQ(made.value["workspaces"].back()["sync"], git);
  // Commits made by apply need an identity, and the private HOME has none, so it goes into the
  // clone's own configuration.
  sh("git -C " + root + " config user.name Ann && git -C " + root + " config user.email ann@example.com");

  // Writing v: 2 over the cloned v: 1 leaves exactly one pending local change.
  ASSERT_TRUE(remote::manifest::write_file(root, "api/get.yaml", "v: 2\n"));
  auto status = c.call("sync_status", {{"root", root}});
  ASSERT_TRUE(status.ok) << status.value.dump();
  EXPECT_EQ(status.value["pendingLocal"], 1);
  auto diff = c.call("sync_diff", {{"root", root}, {"path", "api/get.yaml"}});
  ASSERT_TRUE(diff.ok);
  // The diff runs from local to remote, so the local v: 2 is the removed line and the remote v: 1
  // the added one.
  EXPECT_EQ(diff.value, "--- local/api/get.yaml\n+++ remote/api/get.yaml\n@@ -1 +1 @@\n-v: 2\n+v: 1\n");
  // A path that leaves the workspace is not treated as a synced file.
  EXPECT_EQ(c.call("sync_diff", {{"root", root}, {"path", "../x.yaml"}}).value["message"], "not a synced file");

  // A trailing slash on root still finds the workspace.
  auto preview = c.call("sync_preview", {{"root", root + "/"}});
  ASSERT_TRUE(preview.ok) << preview.value.dump();
  ASSERT_EQ(preview.value["outgoing"].size(), 1u);
  // An exclude entry with a hidden file name fails as invalid_path; since the next apply with the
  // same preview still succeeds, the refusal left the preview usable.
  auto refused = c.call("sync_apply", {{"root", root}, {"preview", preview.value},
                                       {"request", {{"push", true}, {"exclude", {"a/.hidden.yaml"}}}}});
  EXPECT_EQ(refused.value["code"], "invalid_path");
  auto applied = c.call("sync_apply", {{"root", root}, {"preview", preview.value}, {"request", {{"push", true}}}});
  ASSERT_TRUE(applied.ok) << applied.value.dump();
  // The whole reply is compared as text, so key order and the empty lists are part of what is
  // checked.
  EXPECT_EQ(applied.value.dump(), R"({"pulled":[],"pushed":["api/get.yaml"],"deletedLocal":[],"deletedRemote":[]})");
  // The preview no longer matches the state after the push, so reusing it is refused as
  // sync_stale.
  auto again = c.call("sync_apply", {{"root", root}, {"preview", preview.value}, {"request", {{"push", true}}}});
  EXPECT_EQ(again.value["code"], "sync_stale");

  auto after = c.call("sync_status", {{"root", root}});
  EXPECT_EQ(after.value["pendingLocal"], 0);
  EXPECT_TRUE(after.value.contains("lastSync"));
  // With a workspace root the stored remote is tested; with root "/" the remoteUrl argument is
  // used instead.
  EXPECT_TRUE(c.call("sync_test", {{"root", root}, {"config", git}}).ok);
  EXPECT_TRUE(c.call("sync_test", {{"root", "/"}, {"config", git}, {"remoteUrl", c.remote.string()}}).ok);
  // A URL that reads as a git command-line option is refused before git runs.
  EXPECT_EQ(c.call("sync_test", {{"root", "/"}, {"config", git}, {"remoteUrl", " --upload-pack=x"}}).value["message"],
            "unsupported git URL");
  // A null config removes sync from the workspace, after which preview reports
  // sync_not_configured.
  auto unset = c.call("sync_configure", {{"root", root}, {"config", nullptr}});
  ASSERT_TRUE(unset.ok) << unset.value.dump();
  EXPECT_EQ(c.call("sync_preview", {{"root", root}}).value["code"], "sync_not_configured");
}

// Configuring an empty registered folder with a URL pulls the remote's files into it and writes a
// .gitignore listing only the state file.
TEST(SyncCommands, ConfigureConnectsAFolderToARemote) {
  GitSyncApp c;
  const auto folder = c.folders.tree / "mine";
  c.folders.tree.mkdir("mine");
  ASSERT_TRUE(c.call("workspace_add", {{"name", "Mine"}, {"root", folder.string()}}).ok);
  auto configured = c.call("sync_configure", {{"root", folder.string()},
                                              {"config", {{"auto", "check"}, {"kind", "git"}}},
                                              {"remoteUrl", c.remote.string()}});
  ASSERT_TRUE(configured.ok) << configured.value.dump();
  EXPECT_EQ(c.folders.tree.read("mine/api/get.yaml"), "v: 1\n");
  EXPECT_EQ(c.folders.tree.read("mine/.gitignore"), ".korvane-sync.json\n");
  // The tree's root is not a registered workspace, so configuring it fails by message.
  EXPECT_EQ(c.call("sync_configure", {{"root", c.folders.tree.root().string()}}).value["message"], "workspace not found");
}

// Both a folder holding files of its own and a separate clone of the same remote are refused as
// sync_unrelated, and the loose folder's file is untouched afterwards.
TEST(SyncCommands, ConfigureRefusesAFolderWithContentOfItsOwn) {
  GitSyncApp c;
  const nlohmann::ordered_json git = {{"auto", "off"}, {"kind", "git"}};
  c.folders.tree.write("loose/api/collection.yaml", "name: mine\n");
  sh("git clone -q " + c.remote.string() + " " + (c.folders.tree / "cloned").string() + " 2>/dev/null");
  // Each literal is copied into a std::string so it can be joined with the tree path.
  for (const std::string name : {"loose", "cloned"}) {
    SCOPED_TRACE(name);
    const auto folder = (c.folders.tree / name).string();
    ASSERT_TRUE(c.call("workspace_add", {{"name", name}, {"root", folder}}).ok);
    auto refused = c.call("sync_configure", {{"root", folder}, {"config", git}, {"remoteUrl", c.remote.string()}});
    EXPECT_EQ(refused.value["code"], "sync_unrelated") << refused.value.dump();
    EXPECT_EQ(refused.value["message"],
              "the remote already has content; use New workspace from remote to clone it into a new folder");
  }
  EXPECT_EQ(c.folders.tree.read("loose/api/collection.yaml"), "name: mine\n");
}

// Without a URL, configure only writes .gitignore and creates no repository; the root is
// registered with "/" and configured with "//" at its end, and both name the same workspace.
TEST(SyncCommands, ConfigureWithoutUrlOnlyListsTheStateFileInGitignore) {
  GitSyncApp c;
  c.folders.tree.mkdir("plain");
  const auto folder = (c.folders.tree / "plain").string();
  ASSERT_TRUE(c.call("workspace_add", {{"name", "Plain"}, {"root", folder + "/"}}).ok);
  auto configured = c.call("sync_configure", {{"root", folder + "//"}, {"config", {{"auto", "off"}, {"kind", "git"}}}});
  ASSERT_TRUE(configured.ok) << configured.value.dump();
  EXPECT_EQ(c.folders.tree.read("plain/.gitignore"), ".korvane-sync.json\n");
  EXPECT_FALSE(c.folders.tree.exists("plain/.git"));
  // No repository: status says so, diff and preview fail in inspection.
  auto status = c.call("sync_status", {{"root", folder}});
  EXPECT_EQ(status.value["message"], "this workspace is not a git repository");
  EXPECT_EQ(c.call("sync_diff", {{"root", folder}, {"path", "api/x.yaml"}}).value["message"],
            "this workspace is not a git repository");
}

// The lock is held on the test thread itself, so any command that tried to take it before checking
// for a sync configuration would never return.
TEST(SyncCommands, UnconfiguredWorkspaceIsRefusedWithoutWaitingForTheSyncLock) {
  GitSyncApp c;
  c.folders.tree.mkdir("free");
  const auto folder = (c.folders.tree / "free").string();
  ASSERT_TRUE(c.call("workspace_add", {{"name", "Free"}, {"root", folder}}).ok);
  // A lock_guard holds sync_lock until the end of the test.
  std::lock_guard busy(c.state->sync_lock);  // as if an apply were running
  for (const char* command : {"sync_preview", "sync_apply"}) {
    // The preview argument is a well-formed empty one, so the only reason left for refusing is the
    // missing configuration.
    auto r = c.call(command, {{"root", folder},
                              {"preview", {{"incoming", nlohmann::json::array()}, {"outgoing", nlohmann::json::array()},
                                           {"conflicts", nlohmann::json::array()}, {"remoteRev", ""}, {"localRev", ""}}},
                              {"request", {{"push", false}}}});
    EXPECT_EQ(r.value["message"], "this workspace has no remote sync configured") << command;
  }
}

TEST(SyncCommands, DiffWithoutUpstreamShowsTheLocalLinesRemoved) {
  GitSyncApp c;
  c.folders.tree.mkdir("fresh");
  const auto folder = (c.folders.tree / "fresh").string();
  // The repository is on branch other with an origin but no upstream, while the remote has only
  // main.
  sh("git init -q -b other " + folder + " && git -C " + folder + " remote add origin " + c.remote.string());
  ASSERT_TRUE(c.call("workspace_add", {{"name", "Fresh"}, {"root", folder}}).ok);
  ASSERT_TRUE(c.call("sync_configure", {{"root", folder}, {"config", {{"auto", "off"}, {"kind", "git"}}}}).ok);
  c.folders.tree.write("fresh/api/get.yaml", "a\n");
  c.folders.tree.write("fresh/api/bad.yaml", std::string("\xff\n"));
  auto diff = c.call("sync_diff", {{"root", folder}, {"path", "api/get.yaml"}});
  ASSERT_TRUE(diff.ok) << diff.value.dump();
  // With no upstream the remote side counts as empty, so every local line shows as removed (hunk
  // -1 +0,0).
  EXPECT_EQ(diff.value, "--- local/api/get.yaml\n+++ remote/api/get.yaml\n@@ -1 +0,0 @@\n-a\n");
  // A local file that is not UTF-8 counts as absent.
  EXPECT_EQ(c.call("sync_diff", {{"root", folder}, {"path", "api/bad.yaml"}}).value, "");
}

}  // namespace
}  // namespace korvane::desktop
