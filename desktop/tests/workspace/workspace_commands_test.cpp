/*
 * Tests the workspace and scan commands, plus secret_set, end to end through dispatch. Every
 * successful workspace command is checked in three places: the reply, the in-memory settings
 * snapshot and settings.json. Refusals are compared as code and message pairs. A poisoned settings
 * lock shows which commands validate their input before taking the lock and which take it first.
 */
#include "commands/workspace_commands.hpp"

#include <gtest/gtest.h>

#include "commands/secret_commands.hpp"
#include "state.hpp"
#include "support/secret_service.hpp"
#include "vars/secrets.hpp"
#include "workspace_fixture.hpp"

namespace korvane::desktop {
namespace {

// The fixture's names: Workspace, failure, Failure, ordered_json, fs and the builders.
using namespace testing;

// Name and root pairs from a settings reply, in list order.
std::vector<std::pair<std::string, std::string>> listed(const ordered_json& settings) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& w : settings.at("workspaces")) out.emplace_back(w.at("name"), w.at("root"));
  return out;
}

// Throws while holding the settings guard. The later assertions expect this to leave the lock
// poisoned.
void poison(AppState& state) {
  try {
    auto held = state.settings->lock();
    throw std::runtime_error("holder ends abnormally");
  } catch (const std::runtime_error&) {
  }
}

// Members are initialised in declaration order: personal is the Personal workspace root exactly as
// listed, and collections is its canonical form, under which new workspace folders are created.
struct Workspaces : ::testing::Test {
  Workspace w;
  std::string personal = w.folders.home_text() + "/korvane-collections";
  std::string collections = fs::canonical(personal).string();

  // The in-memory settings and settings.json agree after every successful command.
  void expect_saved(const Reply& got) {
    ASSERT_TRUE(got.ok) << got.value;
    EXPECT_EQ(got.value, to_json(*w.state->settings_snapshot()));
    EXPECT_EQ(w.folders.settings_text(), settings_file_text(*w.state->settings_snapshot()));
  }
};

TEST_F(Workspaces, AddWithoutRootCreatesAFolderUnderTheCollectionsRoot) {
  // The name is trimmed. A null root creates a folder named from the name under the canonical
  // collections root, and the new workspace becomes active with no sync entry.
  Reply got = w.call("workspace_add", {{"name", "  Team API "}, {"root", nullptr}});
  expect_saved(got);
  EXPECT_EQ(listed(got.value), (std::vector<std::pair<std::string, std::string>>{
                                   {"Personal", personal}, {"Team API", collections + "/team-api"}}));
  EXPECT_EQ(got.value.at("activeWorkspaceRoot"), collections + "/team-api");
  EXPECT_FALSE(got.value.at("workspaces").at(1).contains("sync"));
  // A root of blanks behaves as none; the folder name is numbered.
  got = w.call("workspace_add", {{"name", "Team API"}, {"root", "  "}});
  expect_saved(got);
  // The second "Team API" would get team-api again, so a "-2" suffix is added and that folder is
  // created.
  EXPECT_EQ(got.value.at("activeWorkspaceRoot"), collections + "/team-api-2");
  EXPECT_TRUE(fs::is_directory(collections + "/team-api-2"));
}

// "Third" is added after "Other" so that the later rename can be seen to keep index 1 instead of
// moving to the end.
TEST_F(Workspaces, AddOfAListedRootRenamesItInPlace) {
  w.folders.tree.mkdir("elsewhere");
  fs::create_directory_symlink(w.tree("elsewhere"), w.tree("link"));
  expect_saved(w.call("workspace_add", {{"name", "Other"}, {"root", w.tree("elsewhere").string()}}));
  expect_saved(w.call("workspace_add", {{"name", "Third"}}));
  // The same folder through a link and a trailing separator: canonical text matches.
  Reply got = w.call("workspace_add", {{"name", " Renamed "}, {"root", w.tree("link/").string()}});
  expect_saved(got);
  const auto ws = listed(got.value);
  ASSERT_EQ(ws.size(), 3u);
  // The linked path with a trailing slash resolves to the same canonical root, so the existing
  // entry is renamed and made active.
  EXPECT_EQ(ws[1], (std::pair<std::string, std::string>{"Renamed", w.canonical("elsewhere")}));
  EXPECT_EQ(got.value.at("activeWorkspaceRoot"), w.canonical("elsewhere"));
}

// Blank names, relative roots and missing folders are refused, and the settings are unchanged
// afterwards.
TEST_F(Workspaces, AddRefusals) {
  const auto before = *w.state->settings_snapshot();
  EXPECT_EQ(failure(w.call("workspace_add", {{"name", " \t"}})), (Failure{"invalid_workspace", "workspace name is required"}));
  EXPECT_EQ(failure(w.call("workspace_add", {{"name", "X"}, {"root", "relative"}})),
            (Failure{"invalid_path", "path must be absolute"}));
  EXPECT_EQ(failure(w.call("workspace_add", {{"name", "X"}, {"root", w.tree("missing").string()}})),
            (Failure{"io_error", "cannot access " + w.tree("missing").string()}));
  EXPECT_EQ(*w.state->settings_snapshot(), before);
  // The blank name is refused before the poisoned lock is seen; rename takes the lock first.
  poison(*w.state);
  // workspace_add refuses the blank name without touching the lock. workspace_rename,
  // workspace_select and workspace_remove report the poisoned lock first.
  EXPECT_EQ(failure(w.call("workspace_add", {{"name", " "}})), (Failure{"invalid_workspace", "workspace name is required"}));
  EXPECT_EQ(failure(w.call("workspace_rename", {{"root", personal}, {"name", " "}})),
            (Failure{"internal_error", "settings lock poisoned"}));
  for (const char* command : {"workspace_select", "workspace_remove"}) {
    EXPECT_EQ(failure(w.call(command, {{"root", personal}})), (Failure{"internal_error", "settings lock poisoned"}));
  }
}

TEST_F(Workspaces, SelectRenameAndRemoveKeepTheInvariants) {
  w.folders.tree.mkdir("b");
  w.folders.tree.mkdir("gone");
  const std::string b = w.canonical("b"), gone = w.canonical("gone");
  expect_saved(w.call("workspace_add", {{"name", "B"}, {"root", b}}));
  expect_saved(w.call("workspace_add", {{"name", "Gone"}, {"root", gone}}));
  fs::remove(gone);
  // The folder is not examined; the root must match exactly.
  expect_saved(w.call("workspace_select", {{"root", gone}}));
  EXPECT_EQ(failure(w.call("workspace_select", {{"root", b + "/"}})), (Failure{"workspace_not_found", "workspace not found"}));

  // Rename trims the name and leaves both the active root and the folder alone.
  Reply got = w.call("workspace_rename", {{"root", b}, {"name", "  Bee "}});
  expect_saved(got);
  EXPECT_EQ(listed(got.value)[1].first, "Bee");
  EXPECT_EQ(got.value.at("activeWorkspaceRoot"), gone);
  EXPECT_TRUE(fs::is_directory(b));
  EXPECT_EQ(failure(w.call("workspace_rename", {{"root", "/nope"}, {"name", "x"}})),
            (Failure{"workspace_not_found", "workspace not found"}));
  EXPECT_EQ(failure(w.call("workspace_rename", {{"root", b}, {"name", ""}})),
            (Failure{"invalid_workspace", "workspace name is required"}));

  // Removing an inactive workspace leaves the active root; removing the active one picks the first.
  got = w.call("workspace_remove", {{"root", b}});
  expect_saved(got);
  EXPECT_EQ(got.value.at("activeWorkspaceRoot"), gone);
  got = w.call("workspace_remove", {{"root", gone}});
  expect_saved(got);
  EXPECT_EQ(got.value.at("activeWorkspaceRoot"), personal);
  // Removing a workspace never deletes its folder.
  EXPECT_TRUE(fs::is_directory(b));
  // With one workspace left, even an unlisted root gets this answer.
  EXPECT_EQ(failure(w.call("workspace_remove", {{"root", "/nope"}})),
            (Failure{"invalid_workspace", "at least one workspace is required"}));
}

// Settings are edited directly to list "/a" twice. Each block's guard ends before the next command
// takes the lock.
TEST_F(Workspaces, RemoveOfARootListedTwiceAndOfTheOnlyRoot) {
  {
    auto s = *w.state->settings->lock();
    s->workspaces = {{"A", "/a", {}}, {"X", "/x", {}}, {"A again", "/a", {}}};
    s->active_workspace_root = "/a";
  }
  // Every entry with the root is dropped, and since "/a" was active, the first remaining workspace
  // becomes active.
  Reply got = w.call("workspace_remove", {{"root", "/a"}});
  expect_saved(got);
  EXPECT_EQ(listed(got.value), (std::vector<std::pair<std::string, std::string>>{{"X", "/x"}}));
  EXPECT_EQ(got.value.at("activeWorkspaceRoot"), "/x");
  {
    auto s = *w.state->settings->lock();
    s->workspaces = {{"A", "/a", {}}, {"A again", "/a", {}}};
  }
  const auto before = *w.state->settings_snapshot();
  // Removing "/a" would empty the list, so the command is refused and the settings are unchanged.
  EXPECT_EQ(failure(w.call("workspace_remove", {{"root", "/a"}})),
            (Failure{"invalid_workspace", "at least one workspace is required"}));
  EXPECT_EQ(*w.state->settings_snapshot(), before);
}

TEST_F(Workspaces, AFailedSaveKeepsTheChangeInMemory) {
  // A folder in place of settings.json cannot be replaced by the file.
  fs::remove(w.folders.settings_file());
  // Writing a file inside a settings.json path creates settings.json as a folder, so the save
  // cannot replace it.
  w.folders.tree.write("config/app.korvane.test/settings.json/blocker", "x");
  Reply got = w.call("workspace_add", {{"name", "Kept"}});
  // The save fails with io_error, but the added workspace stays in memory.
  EXPECT_EQ(failure(got), (Failure{"io_error", "cannot access " + w.folders.settings_file().string()}));
  EXPECT_EQ(w.state->settings_snapshot()->workspaces.back().name, "Kept");
  // The next successful save writes both changes.
  fs::remove_all(w.folders.settings_file());
  // This save also writes the earlier "Kept" change that failed to save.
  expect_saved(w.call("workspace_rename", {{"root", personal}, {"name", "Mine"}}));
  EXPECT_EQ(w.state->settings_snapshot()->workspaces.back().name, "Kept");
}

// Scan lists subfolders that hold a collection.yaml file and skips folders where it is missing or
// is a folder. Results are ordered by name with case ignored; api and API keep the order of their
// roots x-api and y-api. A folder reached through a link is listed under the link path, and the
// trailing slash on the scanned root does not double the separator.
TEST(WorkspaceScan, OrderNamesAndErrors) {
  Workspace w;
  w.collection("ws/one", "beta");
  w.collection("ws/two", "Alpha");
  w.folders.tree.mkdir("ws/none");
  w.folders.tree.mkdir("ws/dir-not-file/collection.yaml");
  w.collection("ws/x-api", "api");
  w.collection("ws/y-api", "API");
  w.collection("ws/accent", "\xC3\x89tude");  // É sorts after every ASCII letter
  w.collection("ws/zed", "zed");
  w.folders.tree.write("ws/broken/collection.yaml", "name: [\n");
  w.collection("elsewhere", "Linked");
  fs::create_directory_symlink(w.tree("elsewhere"), w.tree("ws/link"));
  const std::string ws = w.canonical("ws");
  Reply got = w.call("workspace_scan", {{"root", ws + "/"}});
  ASSERT_TRUE(got.ok) << got.value;
  std::vector<std::string> names, roots;
  for (const auto& s : got.value) {
    names.push_back(s.at("name"));
    roots.push_back(s.at("root"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "api", "API", "beta", "broken", "Linked", "zed", "\xC3\x89tude"}));
  EXPECT_EQ(roots[5], ws + "/link");
  // Unreadable YAML still gives an entry, named after its folder, with the parse error as text.
  const auto& broken = got.value.at(4);
  EXPECT_EQ(broken.at("root"), ws + "/broken");
  ASSERT_TRUE(broken.at("error").is_string());
  EXPECT_TRUE(broken.at("error").get<std::string>().starts_with("invalid YAML in " + ws + "/broken/collection.yaml: "))
      << broken.at("error");
  EXPECT_TRUE(got.value.at(0).at("error").is_null());
  // Key order is root, name, error, and error is null when the collection loads.
  EXPECT_EQ(text::json_compact(got.value.at(0)), R"({"root":")" + ws + R"(/two","name":"Alpha","error":null})");

  w.folders.tree.mkdir("empty");
  got = w.call("workspace_scan", {{"root", w.canonical("empty")}});
  ASSERT_TRUE(got.ok);
  // An empty folder gives an empty array, not a failure.
  EXPECT_EQ(got.value, ordered_json::array());
  EXPECT_EQ(failure(w.call("workspace_scan", {{"root", "rel"}})), (Failure{"invalid_path", "path must be absolute"}));
}

// When the YAML cannot be read and the folder name is not valid UTF-8, the fixed name "Invalid
// collection" is used.
TEST(WorkspaceScan, AFolderNameThatIsNotTextFallsBack) {
  Workspace w;
  w.folders.tree.write("ws/bad\xff/collection.yaml", "name: [\n");
  Reply got = w.call("workspace_scan", {{"root", w.canonical("ws")}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value.at(0).at("name"), "Invalid collection");
}

// Needs a private Secret Service, so the test is skipped when none is available. The key is
// trimmed but the value is stored as given.
TEST(SecretSet, StoresTheValueUnderTheTrimmedKey) {
  auto service = korvane::testing::use_private_secret_service();
  if (!service) GTEST_SKIP() << "no Secret Service: " << service.error();
  Workspace w;
  Reply got = w.call("secret_set", {{"key", "  hws-test-key \t"}, {"value", "  spaced value "}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_TRUE(got.value.is_null());
  auto stored = vars::secrets::KeychainStore{}.get("hws-test-key");
  ASSERT_TRUE(stored) << stored.error().debug();
  EXPECT_EQ(stored->value_or("<none>"), "  spaced value ");
  ASSERT_TRUE(w.call("secret_set", {{"key", "hws-test-key"}, {"value", ""}}).ok);
  // An empty value is stored as an empty string, not as no value.
  EXPECT_EQ(vars::secrets::KeychainStore{}.get("hws-test-key")->value_or("<none>"), "");

  EXPECT_EQ(failure(w.call("secret_set", {{"key", " "}, {"value", "v"}})), (Failure{"invalid_secret", "secret key is required"}));
  // Keys under korvane/sync/ are refused with secret_forbidden, and nothing is stored for them.
  EXPECT_EQ(failure(w.call("secret_set", {{"key", "korvane/sync/bucket/AKID"}, {"value", "stolen"}})).first,
            "secret_forbidden");
  EXPECT_EQ(vars::secrets::KeychainStore{}.get("korvane/sync/bucket/AKID")->value_or("<none>"), "<none>");
}

}  // namespace
}  // namespace korvane::desktop
