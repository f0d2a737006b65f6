/*
 * Tests the settings commands reached through dispatch (settings_get, collections_root_set and
 * onboarding_use_default) and the replace_collections_root helper called directly. Each dispatch
 * test starts the app from an AppFolders fixture, sends JSON argument text, and compares the JSON
 * reply with the settings file on disk. Setting a root stores the canonical folder and moves the
 * collections root. It also moves the first Personal workspace whose root text equals the old
 * root, and the active root if it equals the old root, and it marks onboarding complete. Refused
 * folders change nothing, a failed save is reported while the change stays in memory, and a
 * poisoned settings lock turns each command into internal_error.
 */
#include "commands/settings_commands.hpp"

#include <gtest/gtest.h>

#include "../app_fixture.hpp"
#include "dispatch.hpp"
#include "text/json.hpp"

namespace korvane::desktop {
namespace {

using testing::AppFolders;
using testing::RecordingApp;

// std::filesystem::canonical resolves links and .. segments and throws if the path does not exist.
std::string canonical_text(const std::filesystem::path& p) { return std::filesystem::canonical(p).string(); }

TEST(ReplaceCollectionsRoot, MovesOnlyTheFirstPersonalWorkspaceOfTheOldRoot) {
  struct Case {
    const char* name;
    AppSettings before;
    AppSettings after;
  };
  // Each settings value reads as collections root, active workspace root, workspaces, TLS profiles
  // and the onboarding flag. Every case ends with the collections root at /new and onboarding
  // complete.
  const Case cases[] = {
      {"Personal and the active root follow",
       {"/old", "/old", {{"Personal", "/old", {}}}, {}, false},
       {"/new", "/new", {{"Personal", "/new", {}}}, {}, true}},
      {"a renamed Personal stays; another active workspace stays",
       {"/old", "/w", {{"Mine", "/old", {}}, {"Work", "/w", {}}}, {}, false},
       {"/new", "/w", {{"Mine", "/old", {}}, {"Work", "/w", {}}}, {}, true}},
      {"a Personal elsewhere stays",
       {"/old", "/p", {{"Personal", "/p", {}}}, {}, true},
       {"/new", "/p", {{"Personal", "/p", {}}}, {}, true}},
      {"two Personal workspaces: only the first moves",
       {"/old", "/old", {{"Personal", "/old", {}}, {"Personal", "/old", {}}}, {}, false},
       {"/new", "/new", {{"Personal", "/new", {}}, {"Personal", "/old", {}}}, {}, true}},
      {"compared as text: a trailing separator is another root",
       {"/old", "/old/", {{"Personal", "/old/", {}}}, {}, false},
       {"/new", "/old/", {{"Personal", "/old/", {}}}, {}, true}},
  };
  // Across the cases, a workspace moves only if it is named Personal, its root text equals the old
  // root exactly, and no earlier workspace has already moved. The active root moves only when its
  // text equals the old root.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings s = c.before;
    commands::replace_collections_root(s, "/new");
    EXPECT_EQ(s, c.after);
  }
}

TEST(SettingsCommands, OnboardingThroughTheBridge) {
  AppFolders f;
  auto state = f.start();
  RecordingApp app;
  // On first start the default root is korvane-collections under the fixture's home, reported as
  // plain joined text.
  const std::string stored_root = f.home_text() + "/korvane-collections";

  // First start: the page is told to onboard; unrelated keys are ignored.
  Reply got = dispatch(*state, app, "settings_get", R"({"unrelated":1})");
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(text::json_compact(got.value),
            R"({"collectionsRoot":")" + stored_root + R"(","activeWorkspaceRoot":")" + stored_root +
                R"(","workspaces":[{"name":"Personal","root":")" + stored_root +
                R"("}],"tlsProfiles":[],"onboardingComplete":false})");

  // A chosen folder reached through a link and "..": the canonical text is stored everywhere.
  f.tree.mkdir("picked/real");
  // via is a symlink to picked/real, so picked/../via/ reaches the same folder through .. and a
  // link. Both must be resolved for the stored text to equal picked.
  std::filesystem::create_directory_symlink(f.tree / "picked/real", f.tree / "via");
  const std::string picked = canonical_text(f.tree / "picked/real");
  got = dispatch(*state, app, "collections_root_set", R"({"root":")" + (f.tree / "picked/../via/").string() + R"("})");
  ASSERT_TRUE(got.ok) << got.value;
  const std::string after_set = R"({"collectionsRoot":")" + picked + R"(","activeWorkspaceRoot":")" + picked +
                                R"(","workspaces":[{"name":"Personal","root":")" + picked +
                                R"("}],"tlsProfiles":[],"onboardingComplete":true})";
  EXPECT_EQ(text::json_compact(got.value), after_set);
  // The file must parse back to the same settings and be byte-identical to settings_file_text's
  // rendering of them.
  auto on_disk = parse_settings(f.settings_text(), nullptr);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(text::json_compact(to_json(*on_disk)), after_set);
  EXPECT_EQ(f.settings_text(), settings_file_text(*on_disk));

  // Refused folders leave everything as it was.
  f.tree.write("a-file", "x");
  // Each refusal has its own error. A relative path is refused by text alone, a missing path is an
  // io error carrying the OS text for ENOENT, and a plain file is named by its canonical path.
  const struct {
    std::string arg;
    AppError error;
  } refused[] = {
      {"relative/x", AppError::new_("invalid_path", "path must be absolute")},
      {(f.tree / "missing").string(), AppError::io(f.tree / "missing", os_error_text(ENOENT))},
      {(f.tree / "a-file").string(),
       AppError::new_("invalid_path", canonical_text(f.tree / "a-file") + " is not a directory")},
  };
  // Snapshot of the file, to prove that no refused call rewrote it.
  const std::string file_before = f.settings_text();
  for (const auto& r : refused) {
    SCOPED_TRACE(r.arg);
    got = dispatch(*state, app, "collections_root_set", nlohmann::json{{"root", r.arg}}.dump());
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value, r.error.to_json());
  }
  // The file on disk and the in-memory settings both still match the last accepted root.
  EXPECT_EQ(f.settings_text(), file_before);
  EXPECT_EQ(text::json_compact(dispatch(*state, app, "settings_get", "{}").value), after_set);

  // The default folder, already there: no error, everything points at it.
  got = dispatch(*state, app, "onboarding_use_default", "{}");
  ASSERT_TRUE(got.ok) << got.value;
  // Unlike the first listing, the default root is now reported in canonical form.
  const std::string home_root = canonical_text(f.home() / "korvane-collections");
  EXPECT_EQ(got.value["collectionsRoot"], home_root);
  EXPECT_EQ(got.value["activeWorkspaceRoot"], home_root);
  EXPECT_EQ(got.value["workspaces"][0]["root"], home_root);
  EXPECT_EQ(got.value["onboardingComplete"], true);
  // None of these commands sent an event to the app.
  EXPECT_TRUE(app.events.empty());
}

// The settings file already names this root with onboarding unfinished, so setting the same root
// again changes only the flag, in memory and on disk.
TEST(SettingsCommands, TheSameRootAgainOnlyEndsOnboarding) {
  AppFolders f;
  f.tree.mkdir("c");
  const std::string root = canonical_text(f.tree / "c");
  f.write_settings(R"({"collectionsRoot":")" + root + R"(","onboardingComplete":false})");
  auto state = f.start();
  RecordingApp app;
  // The settings as loaded become the expectation, with only the onboarding flag flipped.
  auto before = state->settings_snapshot();
  ASSERT_TRUE(before);
  Reply got = dispatch(*state, app, "collections_root_set", R"({"root":")" + root + R"("})");
  ASSERT_TRUE(got.ok) << got.value;
  AppSettings expected = *before;
  expected.onboarding_complete = true;
  EXPECT_EQ(text::json_compact(got.value), text::json_compact(to_json(expected)));
  EXPECT_EQ(f.settings_text(), settings_file_text(expected));
}

TEST(SettingsCommands, OnboardingUseDefaultCreatesTheFolderAndReportsItsFailures) {
  {
    AppFolders f;
    // The stored root is c, and the default folder does not exist yet.
    f.tree.mkdir("c");
    f.write_settings(R"({"collectionsRoot":")" + (f.tree / "c").string() + R"("})");
    auto state = f.start();
    RecordingApp app;
    ASSERT_FALSE(std::filesystem::exists(f.home() / "korvane-collections"));
    // A null argument payload is accepted as well as an empty object.
    Reply got = dispatch(*state, app, "onboarding_use_default", "null");
    ASSERT_TRUE(got.ok) << got.value;
    EXPECT_TRUE(std::filesystem::is_directory(f.home() / "korvane-collections"));
    EXPECT_EQ(got.value["collectionsRoot"], canonical_text(f.home() / "korvane-collections"));
    // The "Personal" workspace lived in the old root, so it moves along.
    EXPECT_EQ(got.value["workspaces"][0]["root"], canonical_text(f.home() / "korvane-collections"));
  }
  {
    SCOPED_TRACE("no home");
    AppFolders f;
    auto state = f.start();
    // Making home an error turns the command into settings_error, with the home error text as the
    // detail.
    state->home = std::unexpected(std::string("no home"));
    RecordingApp app;
    Reply got = dispatch(*state, app, "onboarding_use_default", "{}");
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value, AppError::with_detail("settings_error", "cannot resolve user home directory", "no home").to_json());
  }
  {
    SCOPED_TRACE("home is a file");
    AppFolders f;
    auto state = f.start();
    f.tree.write("home-file", "x");
    // Home is a plain file, so creating korvane-collections under it fails with io_error naming
    // the full path.
    state->home = f.tree / "home-file";
    RecordingApp app;
    Reply got = dispatch(*state, app, "onboarding_use_default", "{}");
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value["code"], "io_error");
    EXPECT_EQ(got.value["message"], "cannot access " + (f.tree / "home-file/korvane-collections").string());
  }
}

TEST(SettingsCommands, AFailedSaveIsReportedButTheChangeStaysInMemory) {
  AppFolders f;
  auto state = f.start();
  RecordingApp app;
  f.tree.mkdir("new");
  // A directory in place of the settings file makes every save fail.
  std::filesystem::remove(f.settings_file());
  std::filesystem::create_directories(f.settings_file() / "in-the-way");
  Reply got = dispatch(*state, app, "collections_root_set", R"({"root":")" + (f.tree / "new").string() + R"("})");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.value["code"], "io_error");
  EXPECT_EQ(got.value["message"], "cannot access " + f.settings_file().string());
  // The next read still shows the new root and finished onboarding, because the in-memory update
  // is not rolled back.
  got = dispatch(*state, app, "settings_get", "{}");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value["collectionsRoot"], canonical_text(f.tree / "new"));
  EXPECT_EQ(got.value["onboardingComplete"], true);
}

TEST(SettingsCommands, APoisonedSettingsLockIsAnInternalError) {
  AppFolders f;
  auto state = f.start();
  RecordingApp app;
  // An exception thrown while the lock guard is held poisons the lock.
  try {
    auto held = state->settings->lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  // A real folder, so that collections_root_set is refused only because of the lock.
  f.tree.mkdir("x");
  const auto poisoned = AppError::new_("internal_error", "settings lock poisoned").to_json();
  EXPECT_EQ(dispatch(*state, app, "settings_get", "{}").value, poisoned);
  EXPECT_EQ(dispatch(*state, app, "collections_root_set", R"({"root":")" + (f.tree / "x").string() + R"("})").value,
            poisoned);
  EXPECT_EQ(dispatch(*state, app, "onboarding_use_default", "{}").value, poisoned);
}

}  // namespace
}  // namespace korvane::desktop
