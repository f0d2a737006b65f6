/*
 * Tests the save helpers that write through hidden temporary names carrying a process id, and the
 * cleanup that removes what ended processes left behind. ended_pid supplies a pid whose process
 * has been reaped, and names_in lists a folder's direct entries. Each test compares the whole
 * listing after a call, so both a stray leftover and a wrongly removed entry fail it. Names are
 * planted with this process's pid, a dead pid and pid 1, which stays alive, so only the dead pid's
 * entries are candidates for removal.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "files/atomic.hpp"
#include "support/temp_tree.hpp"

namespace korvane::files {
namespace {

namespace fs = std::filesystem;
using korvane::testing::TempTree;

// The id of a process that has certainly ended (reaped, so the id is free).
long ended_pid() {
  // Forks a child that exits at once; waitpid then reaps it, so no zombie keeps the id and the
  // caller gets a pid with no running process.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  // directory_iterator does not descend, so a nested entry shows up only as its top folder, such
  // as "inner".
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// Two name shapes count, both hidden, with a non-empty name and digits in both number slots:
// ".<name>.<pid>.<counter>.tmp" and ".<name>.tmp-<pid>-<counter>". In ".a.b.c.yaml.10.20.tmp" the
// name keeps its dots and the pid is the next-to-last number, 10.
TEST(TempFileNames, OnlyOurOwnPatternCounts) {
  struct Case {
    const char* name;
    bool ours;
    long pid;
  };
  const Case cases[] = {
      {".get-user.yaml.4242.7.tmp", true, 4242},
      {".collection.yaml.1.0.tmp", true, 1},
      {".settings.json.tmp-77-3", true, 77},
      {".a.b.c.yaml.10.20.tmp", true, 10},
      {"get-user.yaml.4242.7.tmp", false, 0},  // not hidden
      {".get-user.yaml.x42.7.tmp", false, 0},
      {".get-user.yaml.42.tmp", false, 0},      // no counter
      {".42.7.tmp", false, 0},                  // no name
      {".notes.tmp", false, 0},
      {".settings.json.tmp-77", false, 0},
      {".settings.json.tmp-77-x", false, 0},
      {"get-user.yaml", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    long pid = 0;
    EXPECT_EQ(is_temp_file_name(c.name, &pid), c.ours);
    // The pid out-parameter is checked only for accepted names; what a refusal leaves in it is not
    // part of the rule.
    if (c.ours) {
      EXPECT_EQ(pid, c.pid);
    }
  }
}

TEST(StaleTempFiles, OnlyFilesOfEndedProcessesAreRemoved) {
  TempTree tree;
  const long dead = ended_pid();
  const std::string mine = std::to_string(::getpid());
  const std::string gone = std::to_string(dead);
  // Only the first two names carry the dead pid and go; the live pid, pid 1, a plain name and
  // ".keep.tmp" (no pid or counter) stay.
  for (const std::string& name : std::vector<std::string>{".a.yaml." + gone + ".0.tmp", ".settings.json.tmp-" + gone + "-1",
                                 ".b.yaml." + mine + ".0.tmp", ".c.yaml.1.0.tmp", "keep.yaml", ".keep.tmp"}) {
    tree.write(name, "x");
  }
  fs::create_directory(tree.root() / ("sub." + gone + ".1.tmp"));  // a folder is never ours
  // A link named like a dead process's temporary file stays, and so does the file it points to:
  // only regular files are removed.
  fs::create_symlink(tree.root() / "keep.yaml", tree.root() / (".l.yaml." + gone + ".2.tmp"));
  tree.write("inner/.d.yaml." + gone + ".0.tmp", "x");  // below the folder: not this call's

  remove_stale_temp_files(tree.root());
  EXPECT_EQ(names_in(tree.root()),
            (std::set<std::string>{".b.yaml." + mine + ".0.tmp", ".c.yaml.1.0.tmp", "keep.yaml", ".keep.tmp",
                                   "sub." + gone + ".1.tmp", ".l.yaml." + gone + ".2.tmp", "inner"}));
  EXPECT_TRUE(fs::exists(tree.root() / "inner" / (".d.yaml." + gone + ".0.tmp")));
}

// make_temp_dir returns a new empty hidden folder named in the temporary pattern with this
// process's pid; remove_stale_temp_dirs deletes whole folders of ended processes and nothing else.
TEST(TempDirs, MadeHiddenAndRemovedOnlyWhenTheirProcessEnded) {
  TempTree tree;
  auto made = make_temp_dir(tree.root(), "import");
  ASSERT_TRUE(made) << made.error();
  auto second = make_temp_dir(tree.root(), "import");
  ASSERT_TRUE(second) << second.error();
  // Two folders made by one process for the same purpose still differ, so the counter in the name
  // keeps them apart.
  EXPECT_NE(*made, *second);
  long pid = 0;
  EXPECT_TRUE(is_temp_file_name(made->filename().native(), &pid));
  EXPECT_EQ(pid, ::getpid());
  EXPECT_TRUE(fs::is_empty(*made));

  const std::string gone = std::to_string(ended_pid());
  tree.write(".import." + gone + ".0.tmp/collection.yaml", "name: x\n");  // a killed build, with its files
  tree.write(".import." + gone + ".0.tmp/f/a.yaml", "x");
  tree.write(".a.yaml." + gone + ".1.tmp", "x");                          // a file: not this call's
  tree.write("keep/.import." + gone + ".2.tmp/a.yaml", "x");             // below the folder: not this call's
  fs::create_directory(tree.root() / "target");
  tree.write("target/a.yaml", "x");
  // A folder link named like a dead build's folder is kept, and target/a.yaml surviving shows that
  // removal does not reach through the link.
  fs::create_directory_symlink(tree.root() / "target", tree.root() / (".import." + gone + ".3.tmp"));

  remove_stale_temp_dirs(tree.root());
  EXPECT_EQ(names_in(tree.root()),
            (std::set<std::string>{made->filename().string(), second->filename().string(), ".a.yaml." + gone + ".1.tmp",
                                   "keep", "target", ".import." + gone + ".3.tmp"}));
  EXPECT_TRUE(fs::exists(tree.root() / "keep" / (".import." + gone + ".2.tmp") / "a.yaml"));
  EXPECT_TRUE(fs::exists(tree.root() / "target" / "a.yaml"));
}

TEST(AtomicWrite, ReplacesOrRefusesAndLeavesNoTemporaryFile) {
  TempTree tree;
  const fs::path target = tree.root() / "a.yaml";
  ASSERT_EQ(write_atomically(target, "one"), 0);
  ::chmod(target.c_str(), 0600);
  // Replacing the file keeps the 0600 mode set just before it.
  ASSERT_EQ(write_atomically(target, "two"), 0);
  EXPECT_EQ(tree.read("a.yaml"), "two");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // With false as the third argument an existing target is refused with EEXIST, and its content
  // stays "two".
  EXPECT_EQ(write_atomically(target, "three", false), EEXIST);
  EXPECT_EQ(tree.read("a.yaml"), "two");
  EXPECT_EQ(names_in(tree.root()), std::set<std::string>{"a.yaml"});
}

TEST(AtomicWrite, ANewFileTakesTheGivenModeAnExistingOneKeepsItsOwn) {
  TempTree tree;
  const fs::path target = tree.root() / "app";
  // umask returns the old mask, which is restored below; with 022 the requested 0755 is not
  // narrowed, so the check sees exactly the given mode.
  const mode_t mask = ::umask(022);
  ASSERT_EQ(write_atomically(target, "v1", AtomicWrite{.new_mode = 0755, .sync_folder = true}), 0);
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ::chmod(target.c_str(), 0700);
  // new_mode applies only when the file is created, so the 0700 set by chmod survives the second
  // save.
  ASSERT_EQ(write_atomically(target, "v2", AtomicWrite{.new_mode = 0755, .sync_folder = true}), 0);
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::umask(mask);
  EXPECT_EQ(tree.read("app"), "v2");
  EXPECT_EQ(names_in(tree.root()), std::set<std::string>{"app"});
}

// A save killed midway leaves its temporary file; the next save into that folder clears it.
TEST(AtomicWrite, KilledSavesLeaveNothingAfterTheNextSave) {
  TempTree tree;
  // At 8 MiB a save takes long enough that a SIGKILL is likely to land while the temporary file is
  // still being written.
  const std::string big(8 * 1024 * 1024, 'x');
  // The file exists before the first kill, so a slow machine on which no child finishes a save
  // still shows the rule: the target stays whole, only the leftovers go.
  ASSERT_EQ(write_atomically(tree.root() / "big.yaml", big), 0);
  // The waits grow as 30, 50, 70 and 90 ms, so the kills land at different points of a save.
  for (int round = 0; round < 4; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never returns into the test framework; only the kill ends it.
      for (;;) write_atomically(tree.root() / "big.yaml", big);
    }
    ::usleep(30000 + 20000 * round);
    ::kill(child, SIGKILL);
    // Reaping turns the child's pid into that of an ended process, so its leftover temporary files
    // count as stale.
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  tree.write(".big.yaml.1.0.tmp", "x");  // init's: its process lives, so it stays
  remove_stale_temp_files_once(tree.root());
  EXPECT_EQ(names_in(tree.root()), (std::set<std::string>{"big.yaml", ".big.yaml.1.0.tmp"}));
  // The target still holds the full 8 MiB, so no killed save left it partly written.
  EXPECT_EQ(tree.read("big.yaml"), big);
}

}  // namespace
}  // namespace korvane::files
