/*
 * Tests AppState::new_ starting from a settings.json laid out by AppFolders in a temporary tree. A
 * start reads the file and normalises it into a fixed layout. It rewrites the file only when the
 * text changed, and makes the collections root. Refused files, file-system failures and
 * unresolvable folders end the start with settings_error or io_error and leave the file untouched.
 * The last test covers a poisoned settings lock and a failing save_settings.
 */
#include "state.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace korvane::desktop {
namespace {

using testing::AppFolders;

// The exact text of a first start: two-space indentation, keys in a fixed order and one Personal
// workspace at the root.
std::string fresh_settings(const std::string& root) {
  return "{\n"
         "  \"collectionsRoot\": \"" + root + "\",\n"
         "  \"activeWorkspaceRoot\": \"" + root + "\",\n"
         "  \"workspaces\": [\n"
         "    {\n"
         "      \"name\": \"Personal\",\n"
         "      \"root\": \"" + root + "\"\n"
         "    }\n"
         "  ],\n"
         "  \"tlsProfiles\": [],\n"
         "  \"onboardingComplete\": false\n"
         "}";
}

TEST(AppStateNew, FirstStartCreatesTheFoldersAndTheTwelveLineFile) {
  AppFolders f;
  auto state = AppState::new_(f.dirs());
  ASSERT_TRUE(state) << state.error().debug();
  const std::string root = f.home_text() + "/korvane-collections";
  EXPECT_EQ(f.settings_text(), fresh_settings(root));
  EXPECT_TRUE(std::filesystem::is_directory(root));
  // The default root sits in the home folder, so neither the data folder nor its collections
  // subfolder is created.
  EXPECT_FALSE(std::filesystem::exists(f.data() / "collections"));
  EXPECT_FALSE(std::filesystem::exists(f.data()));
  EXPECT_EQ((*state)->settings_path, f.settings_file());
  auto settings = (*state)->settings_snapshot();
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->onboarding_complete);
  ASSERT_EQ(settings->workspaces.size(), 1u);
  EXPECT_EQ(settings->active_workspace_root, root);
  // Nothing else than the configuration folder, settings.json and the collections root.
  std::vector<std::string> made;
  // Lists everything under the tree to prove nothing else was made.
  for (const auto& e : std::filesystem::recursive_directory_iterator(f.tree.root())) {
    made.push_back(std::filesystem::relative(e.path(), f.tree.root()).string());
  }
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"config", "config/app.korvane.test", "config/app.korvane.test/settings.json",
                                            "home", "home/korvane-collections"}));
}

TEST(AppStateNew, NormalisesWhatItReads) {
  struct Case {
    const char* name;
    std::string file;      // {H} is the home folder, {L} the legacy collections folder, {T} the tree
    std::string expected;  // the rewritten file
  };
  const std::string personal_default =
      "  \"workspaces\": [\n    {\n      \"name\": \"Personal\",\n      \"root\": \"{H}/korvane-collections\"\n    }\n  ],\n";
  // Onboarding defaults to false only when the root is the legacy folder, the data folder's
  // collections subfolder. Doubled separators, "." and a trailing slash still match it, but "x/.."
  // does not, so that root is another folder and counts as done. In the active-root row, "{T}/b/"
  // differs from "{T}/b", so no workspace matches and it falls back to "{T}/a".
  const Case cases[] = {
      {"empty object: onboarding done, defaults filled in", "{}",
       "{\n  \"collectionsRoot\": \"{H}/korvane-collections\",\n  \"activeWorkspaceRoot\": \"{H}/korvane-collections\",\n" +
           personal_default + "  \"tlsProfiles\": [],\n  \"onboardingComplete\": true\n}"},
      {"legacy root without the key: onboarding still to do", R"({"collectionsRoot":"{L}"})",
       "{\n  \"collectionsRoot\": \"{L}\",\n  \"activeWorkspaceRoot\": \"{L}\",\n  \"workspaces\": [\n    {\n"
       "      \"name\": \"Personal\",\n      \"root\": \"{L}\"\n    }\n  ],\n  \"tlsProfiles\": [],\n"
       "  \"onboardingComplete\": false\n}"},
      {"a '..' component is not resolved away: another folder", R"({"collectionsRoot":"{L}//x/../collections/"})",
       "{\n  \"collectionsRoot\": \"{L}//x/../collections/\",\n  \"activeWorkspaceRoot\": \"{L}//x/../collections/\",\n"
       "  \"workspaces\": [\n    {\n      \"name\": \"Personal\",\n      \"root\": \"{L}//x/../collections/\"\n    }\n"
       "  ],\n  \"tlsProfiles\": [],\n  \"onboardingComplete\": true\n}"},
      {"legacy root with doubled separators and a '.'", R"({"collectionsRoot":"{D}//./collections"})",
       "{\n  \"collectionsRoot\": \"{D}//./collections\",\n  \"activeWorkspaceRoot\": \"{D}//./collections\",\n"
       "  \"workspaces\": [\n    {\n      \"name\": \"Personal\",\n      \"root\": \"{D}//./collections\"\n    }\n"
       "  ],\n  \"tlsProfiles\": [],\n  \"onboardingComplete\": false\n}"},
      {"legacy root given with a trailing separator", R"({"collectionsRoot":"{L}/"})",
       "{\n  \"collectionsRoot\": \"{L}/\",\n  \"activeWorkspaceRoot\": \"{L}/\",\n  \"workspaces\": [\n    {\n"
       "      \"name\": \"Personal\",\n      \"root\": \"{L}/\"\n    }\n  ],\n  \"tlsProfiles\": [],\n"
       "  \"onboardingComplete\": false\n}"},
      {"false is kept whatever the root", R"({"collectionsRoot":"{T}/mine","onboardingComplete":false})",
       "{\n  \"collectionsRoot\": \"{T}/mine\",\n  \"activeWorkspaceRoot\": \"{T}/mine\",\n  \"workspaces\": [\n    {\n"
       "      \"name\": \"Personal\",\n      \"root\": \"{T}/mine\"\n    }\n  ],\n  \"tlsProfiles\": [],\n"
       "  \"onboardingComplete\": false\n}"},
      {"unknown keys dropped, no Personal added, active root falls back to the first workspace",
       R"({"theme":"dark","collectionsRoot":"{T}/c","activeWorkspaceRoot":"{T}/b/","workspaces":[{"name":"Work","root":"{T}/a","colour":1},{"name":"B","root":"{T}/b"}],"onboardingComplete":true,"x":{"y":[1,2]}})",
       "{\n  \"collectionsRoot\": \"{T}/c\",\n  \"activeWorkspaceRoot\": \"{T}/a\",\n  \"workspaces\": [\n    {\n"
       "      \"name\": \"Work\",\n      \"root\": \"{T}/a\"\n    },\n    {\n      \"name\": \"B\",\n      \"root\": \"{T}/b\"\n"
       "    }\n  ],\n  \"tlsProfiles\": [],\n  \"onboardingComplete\": true\n}"},
      {"sync and rootCaPath of null read as absent; git drops other keys; s3 gains its defaults",
       R"({"collectionsRoot":"{T}/c","activeWorkspaceRoot":"{T}/b","onboardingComplete":true,)"
       R"("workspaces":[{"name":"A","root":"{T}/a","sync":null},{"name":"B","root":"{T}/b","sync":{"kind":"git","auto":"check","bucket":"x"}},)"
       R"({"name":"C","root":"{T}/c","sync":{"auto":"pull","kind":"s3","endpoint":"https://s3.test","region":"eu","bucket":"bk","prefix":"p","accessKeyId":"AK"}}],)"
       R"("tlsProfiles":[{"domain":"api.test","certificatePath":"/c.pem","privateKeyPath":"/k.pem","rootCaPath":null},)"
       R"({"rootCaPath":"/ca.pem","privateKeyPath":"/k2.pem","certificatePath":"/c2.pem","domain":"*.test"}]})",
       "{\n  \"collectionsRoot\": \"{T}/c\",\n  \"activeWorkspaceRoot\": \"{T}/b\",\n  \"workspaces\": [\n    {\n"
       "      \"name\": \"A\",\n      \"root\": \"{T}/a\"\n    },\n    {\n      \"name\": \"B\",\n      \"root\": \"{T}/b\",\n"
       "      \"sync\": {\n        \"auto\": \"check\",\n        \"kind\": \"git\"\n      }\n    },\n    {\n"
       "      \"name\": \"C\",\n      \"root\": \"{T}/c\",\n      \"sync\": {\n        \"auto\": \"pull\",\n"
       "        \"kind\": \"s3\",\n        \"endpoint\": \"https://s3.test\",\n        \"region\": \"eu\",\n"
       "        \"bucket\": \"bk\",\n        \"prefix\": \"p\",\n        \"accessKeyId\": \"AK\",\n"
       "        \"secretRef\": \"\",\n        \"pathStyle\": false\n      }\n    }\n  ],\n  \"tlsProfiles\": [\n    {\n"
       "      \"domain\": \"api.test\",\n      \"certificatePath\": \"/c.pem\",\n      \"privateKeyPath\": \"/k.pem\"\n"
       "    },\n    {\n      \"domain\": \"*.test\",\n      \"certificatePath\": \"/c2.pem\",\n"
       "      \"privateKeyPath\": \"/k2.pem\",\n      \"rootCaPath\": \"/ca.pem\"\n    }\n  ],\n"
       "  \"onboardingComplete\": true\n}"},
      {"a repeated key: the last value counts",
       R"({"collectionsRoot":"{T}/first","collectionsRoot":"{T}/second","onboardingComplete":false,"onboardingComplete":true})",
       "{\n  \"collectionsRoot\": \"{T}/second\",\n  \"activeWorkspaceRoot\": \"{T}/second\",\n  \"workspaces\": [\n"
       "    {\n      \"name\": \"Personal\",\n      \"root\": \"{T}/second\"\n    }\n  ],\n  \"tlsProfiles\": [],\n"
       "  \"onboardingComplete\": true\n}"},
      {"non-ASCII written as itself, a tab and a control character escaped, slash not",
       "{\"collectionsRoot\":\"{T}/Caf\\u00e9 \\u00fcber\",\"onboardingComplete\":true,"
       "\"workspaces\":[{\"name\":\"t\\tab\\u0001/\\\"q\\\\\",\"root\":\"{T}/r\"}],\"activeWorkspaceRoot\":\"{T}/r\"}",
       "{\n  \"collectionsRoot\": \"{T}/Café über\",\n  \"activeWorkspaceRoot\": \"{T}/r\",\n  \"workspaces\": [\n"
       "    {\n      \"name\": \"t\\tab\\u0001/\\\"q\\\\\",\n      \"root\": \"{T}/r\"\n    }\n  ],\n  \"tlsProfiles\": [],\n"
       "  \"onboardingComplete\": true\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFolders f;
    // Expands every placeholder in both the input and the expected text, so the two compare with
    // the same real paths.
    const auto fill = [&](std::string s) {
      for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{H}", f.home_text()},
                                        {"{L}", (f.data() / "collections").string()},
                                        {"{D}", f.data().string()},
                                        {"{T}", f.tree.root().string()}}) {
        for (size_t at; (at = s.find(mark)) != std::string::npos;) s.replace(at, mark.size(), value);
      }
      return s;
    };
    f.write_settings(fill(c.file));
    auto state = AppState::new_(f.dirs());
    ASSERT_TRUE(state) << state.error().debug();
    const std::string expected = fill(c.expected);
    EXPECT_EQ(f.settings_text(), expected);
    auto settings = (*state)->settings_snapshot();
    ASSERT_TRUE(settings);
    // The in-memory settings must serialise to the very text on disk.
    EXPECT_EQ(settings_file_text(*settings), expected);
    // Every root is created as a folder, including those written with "." or "..".
    EXPECT_TRUE(std::filesystem::is_directory(settings->collections_root));
  }
}

TEST(AppStateNew, AnUnchangedNormalisedFileIsLeftAlone) {
  AppFolders f;
  ASSERT_TRUE(AppState::new_(f.dirs()));
  const std::string first = f.settings_text();
  // Both inode and modification time are compared, so either a replacement file or an in-place
  // rewrite would show.
  struct stat before {};
  ASSERT_EQ(::stat(f.settings_file().c_str(), &before), 0);
  ASSERT_TRUE(AppState::new_(f.dirs()));
  EXPECT_EQ(f.settings_text(), first);
  struct stat after {};
  ASSERT_EQ(::stat(f.settings_file().c_str(), &after), 0);
  // Not written anew: the same file, untouched.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST(AppStateNew, ARelativeRootIsCreatedBelowTheWorkingFolderAndKeptAsWritten) {
  AppFolders f;
  f.tree.mkdir("cwd");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(f.tree / "cwd");
  f.write_settings(R"({"collectionsRoot":"data"})");
  auto state = AppState::new_(f.dirs());
  // The working folder is restored right after new_, before an assertion can leave the test early.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(state) << state.error().debug();
  EXPECT_TRUE(std::filesystem::is_directory(f.tree / "cwd/data"));
  // The setting keeps the relative text even though the folder was created below the working
  // folder.
  EXPECT_EQ((*state)->settings_snapshot()->collections_root, "data");
  EXPECT_EQ((*state)->settings_snapshot()->workspaces.at(0).root, "data");
}

TEST(AppStateNew, RefusedFilesEndTheStartAndAreLeftAsTheyWere) {
  struct Case {
    const char* name;
    std::string file;
    const char* detail;  // nullptr: the JSON parser's own text (not checked)
  };
  // Null where a string, boolean or sequence is expected is refused rather than defaulted. Missing
  // required fields and unknown variants name the field or the allowed values.
  const Case cases[] = {
      {"empty file", "", nullptr},
      {"not JSON", "collectionsRoot = x", nullptr},
      {"truncated", R"({"collectionsRoot": "/x")", nullptr},
      {"collectionsRoot null", R"({"collectionsRoot":null})", "invalid type: null, expected a string"},
      {"collectionsRoot a number", R"({"collectionsRoot":5})", "invalid type: integer `5`, expected a string"},
      {"onboardingComplete a text", R"({"onboardingComplete":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {"workspaces null", R"({"workspaces":null})", "invalid type: null, expected a sequence"},
      {"workspace without root", R"({"workspaces":[{"name":"A"}]})", "missing field `root`"},
      {"workspace without name", R"({"workspaces":[{"root":"/a"}]})", "missing field `name`"},
      {"workspace name null", R"({"workspaces":[{"name":null,"root":"/a"}]})", "invalid type: null, expected a string"},
      {"sync without auto", R"({"workspaces":[{"name":"A","root":"/a","sync":{"kind":"git"}}]})", "missing field `auto`"},
      {"sync with auto Pull", R"({"workspaces":[{"name":"A","root":"/a","sync":{"auto":"Pull","kind":"git"}}]})",
       "unknown variant `Pull`, expected one of `off`, `check`, `pull`"},
      {"sync with kind S3", R"({"workspaces":[{"name":"A","root":"/a","sync":{"auto":"off","kind":"S3"}}]})",
       "unknown variant `S3`, expected `git` or `s3`"},
      {"s3 without endpoint", R"({"workspaces":[{"name":"A","root":"/a","sync":{"auto":"off","kind":"s3","region":"r"}}]})",
       "missing field `endpoint`"},
      {"tls profile without key", R"({"tlsProfiles":[{"domain":"a","certificatePath":"/c"}]})",
       "missing field `privateKeyPath`"},
      {"the whole file an array too long", R"(["a","b",[],[],false,1])",
       "invalid length 6, expected fewer elements in array"},
      {"the whole file a text", R"("settings")", "invalid type: string \"settings\", expected struct AppSettings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFolders f;
    f.write_settings(c.file);
    auto state = AppState::new_(f.dirs());
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().code, "settings_error");
    EXPECT_EQ(state.error().message, "invalid app settings");
    ASSERT_TRUE(state.error().detail);
    if (c.detail) {
      EXPECT_EQ(*state.error().detail, c.detail);
    }
    // Even unchecked parser texts must say something.
    EXPECT_FALSE(state.error().detail->empty());
    EXPECT_EQ(f.settings_text(), c.file);
    // A refused file stops the start before the default root is created.
    EXPECT_FALSE(std::filesystem::exists(f.home() / "korvane-collections"));
  }
}

TEST(AppStateNew, FailuresOfTheFileSystemNameThePath) {
  {
    SCOPED_TRACE("a collections root below a file");
    AppFolders f;
    f.tree.write("plain", "x");
    const std::string file = R"({"collectionsRoot":")" + (f.tree / "plain/c").string() + R"("})";
    f.write_settings(file);
    auto state = AppState::new_(f.dirs());
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().code, "io_error");
    EXPECT_EQ(state.error().message, "cannot access " + (f.tree / "plain/c").string());
    EXPECT_EQ(f.settings_text(), file);
  }
  {
    SCOPED_TRACE("a folder in place of settings.json");
    AppFolders f;
    std::filesystem::create_directories(f.settings_file());
    auto state = AppState::new_(f.dirs());
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), AppError::io(f.settings_file(), os_error_text(EISDIR)));
  }
  {
    SCOPED_TRACE("text that is not UTF-8");
    AppFolders f;
    f.write_settings("{\"collectionsRoot\":\"\xff\"}");
    auto state = AppState::new_(f.dirs());
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), AppError::io(f.settings_file(), std::string(kInvalidUtf8Stream)));
  }
  {
    SCOPED_TRACE("a configuration folder that cannot be created");
    AppFolders f;
    f.tree.write("config", "not a folder");
    auto state = AppState::new_(f.dirs());
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().code, "io_error");
    EXPECT_EQ(state.error().message, "cannot access " + f.config().string());
  }
}

TEST(AppStateNew, UnresolvableFoldersAreSettingsErrors) {
  struct Case {
    const char* name;
    bool config, data, home;
    std::string file;
    const char* message;
  };
  // Each row leaves one folder unresolved; the message names that folder and the reason goes into
  // detail.
  const Case cases[] = {
      {"configuration folder", false, true, true, "", "cannot resolve app config directory"},
      {"data folder", true, false, true, "{}", "cannot resolve app data directory"},
      {"home, needed for an empty root", true, true, false, "{}", "cannot resolve user home directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFolders f;
    if (!c.file.empty()) f.write_settings(c.file);
    AppDirs dirs = f.dirs();
    if (!c.config) dirs.config = std::unexpected(std::string("no config"));
    if (!c.data) dirs.data = std::unexpected(std::string("no data"));
    if (!c.home) dirs.home = std::unexpected(std::string("no home"));
    auto state = AppState::new_(dirs);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().code, "settings_error");
    EXPECT_EQ(state.error().message, c.message);
    EXPECT_TRUE(state.error().detail);
  }
  {
    // Home is not needed when the file already names a root.
    SCOPED_TRACE("no home is fine when the root is set");
    AppFolders f;
    f.write_settings(R"({"collectionsRoot":")" + (f.tree / "c").string() + R"("})");
    AppDirs dirs = f.dirs();
    dirs.home = std::unexpected(std::string("no home"));
    EXPECT_TRUE(AppState::new_(dirs));
  }
}

// The rewrite goes through the link into its target, and the link itself stays.
TEST(AppStateNew, ASettingsFileThatIsALinkStaysALink) {
  AppFolders f;
  f.tree.write("dotfiles/settings.json", "{}");
  std::filesystem::create_directories(f.config());
  std::filesystem::create_symlink(f.tree / "dotfiles/settings.json", f.settings_file());
  ASSERT_TRUE(AppState::new_(f.dirs()));
  EXPECT_TRUE(std::filesystem::is_symlink(f.settings_file()));
  EXPECT_EQ(f.tree.read("dotfiles/settings.json"), f.settings_text());
  EXPECT_NE(f.settings_text(), "{}");
}

// Given only the configuration folder, new_ finds the data folder itself; both variables point
// into the tree. They are restored before any assertion can return early.
TEST(AppStateNew, TheShellsConfigurationFolderNamesTheDataFolderToo) {
  AppFolders f;
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("XDG_DATA_HOME", (f.tree / "xdg-data").c_str(), 1);
  ::setenv("HOME", f.home().c_str(), 1);
  f.write_settings(R"({"collectionsRoot":")" + (f.tree / "xdg-data/app.korvane.test/collections").string() + R"("})");
  auto state = AppState::new_(f.config());
  ::unsetenv("XDG_DATA_HOME");
  if (old_home) {
    ::setenv("HOME", saved_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  ASSERT_TRUE(state) << state.error().debug();
  // The root is the legacy folder of the same application: onboarding is still to do.
  EXPECT_FALSE((*state)->settings_snapshot()->onboarding_complete);
}

// Throwing while the lock guard is held poisons the lock; settings_snapshot then reports
// internal_error instead of reading.
TEST(AppStateSettings, APoisonedLockIsReportedAndASaveFailureNamesTheFile) {
  AppFolders f;
  auto state = f.start();
  try {
    auto held = state->settings->lock();
    ASSERT_TRUE(held);
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  auto snapshot = state->settings_snapshot();
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error(), AppError::new_("internal_error", "settings lock poisoned"));

  AppFolders g;
  auto other = g.start();
  // A non-empty folder in place of settings.json makes writing the file impossible.
  std::filesystem::remove(g.settings_file());
  std::filesystem::create_directories(g.settings_file() / "blocker");
  auto saved = other->save_settings(AppSettings{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "io_error");
  EXPECT_EQ(saved.error().message, "cannot access " + g.settings_file().string());
  // No temporary file is left behind.
  size_t entries = 0;
  // Counts every entry except settings.json to show that no temporary file was left.
  for (const auto& e : std::filesystem::directory_iterator(g.config())) entries += e.path() != g.settings_file();
  EXPECT_EQ(entries, 0u);
}

}  // namespace
}  // namespace korvane::desktop
