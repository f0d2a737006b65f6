/*
 * Unit tests for the git runner. Git::finish turns a process Output into a value or a classified
 * AppError. Helper functions mask credentials, vet URLs, keep .gitignore and parse tree lines and
 * filters. run, try_run and run_with_stdin launch git with fixed options and environment.
 * IsolatedHome is a global gtest environment that points HOME and XDG_CONFIG_HOME at a temporary
 * tree and disables system config before any test runs. FakeGit shadows git on PATH for one scope.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "remote/git.hpp"
#include "support/temp_tree.hpp"

namespace korvane::remote::git {
namespace {

using korvane::testing::TempTree;

// git never reads the user's own configuration in these tests.
class IsolatedHome : public ::testing::Environment {
 public:
  void SetUp() override {
    // The temporary home is held until TearDown, so it outlives every test.
    home_ = std::make_unique<TempTree>();
    ::setenv("HOME", home_->root().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_->root() / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<TempTree> home_;
};
// Registration runs during static initialization, and gtest takes ownership of the environment
// object.
const auto* const kIsolatedHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

// A `git` of our own first on PATH, for outcomes a real git cannot be made to give on demand.
class FakeGit {
 public:
  // The script gets a shebang and is made executable. PATH is prefixed with its folder so it wins
  // over the real git until the destructor restores the saved PATH.
  explicit FakeGit(const std::string& script) : old_path_(std::getenv("PATH")) {
    bin_.write("git", "#!/bin/sh\n" + script);
    ::chmod((bin_ / "git").c_str(), 0755);
    ::setenv("PATH", (bin_.root().string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeGit() { ::setenv("PATH", old_path_.c_str(), 1); }
  const TempTree& bin() const { return bin_; }

 private:
  TempTree bin_;
  std::string old_path_;
};

TEST(GitRunner, ClassifiesFailuresInTableOrder) {
  struct Case {
    const char* stderr_text;
    const char* code;
  };
  // The first matching entry wins, regardless of case: "permission denied, then rejected" fits
  // both auth and stale and gives sync_auth. Empty or unmatched stderr falls back to sync_error.
  // The message names the first argument.
  const Case cases[] = {
      {"ERROR: Permission denied (publickey).", "sync_auth"},
      {" ! [rejected] main -> main (fetch first)", "sync_stale"},
      {"fatal: could not resolve host: h", "sync_offline"},
      {"permission denied, then rejected", "sync_auth"},
      {"fatal: unable to access 'x': Failed to connect to 127.0.0.1 port 1", "sync_offline"},
      {"*** Please tell me who you are.", "git_identity_missing"},
      {"", "sync_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stderr_text);
    auto got = Git::finish(Output{1, "out", c.stderr_text}, {"push", "-q"});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code);
    EXPECT_EQ(got.error().message, "git push failed");
    ASSERT_TRUE(got.error().detail);
  }
  EXPECT_EQ(Git::finish(Output{0, "a\n", "x"}, {"x"}).value(), "a\n");
  // With no arguments, the message keeps both spaces, giving "git  failed".
  EXPECT_EQ(Git::finish(Output{1, "", ""}, {}).error().message, "git  failed");
}

TEST(GitRunner, MasksCredentialsInUrls) {
  // Userinfo is masked only in scheme URLs, up to the last '@' before the host. scp-style "u@h:r"
  // and an '@' inside the path are left alone.
  EXPECT_EQ(mask_credentials("to https://u@h/r and ssh://a@b@c/x, file:///tmp/r, u@h:r"),
            "to https://***@h/r and ssh://***@c/x, file:///tmp/r, u@h:r");
  EXPECT_EQ(mask_credentials("https://h/p@q"), "https://h/p@q");
}

TEST(GitRunner, ChecksUrls) {
  // Values starting with "--" and the ext:: transport are refused, while a leading space or an
  // empty string passes.
  EXPECT_FALSE(check_url("--upload-pack=x"));
  EXPECT_FALSE(check_url("ext::sh -c x"));
  EXPECT_TRUE(check_url("https://example.com/r.git"));
  EXPECT_TRUE(check_url(" -x"));
  EXPECT_TRUE(check_url(""));
}

TEST(GitRunner, KeepsTheStateFileOutOfTheRepository) {
  TempTree t;
  // A repeat call changes nothing, and neither does a line holding the name with surrounding
  // spaces and CR. A missing final newline is added before appending, even after non-text bytes.
  ASSERT_TRUE(ensure_gitignore(t.root()));
  EXPECT_EQ(t.read(".gitignore"), ".korvane-sync.json\n");
  ASSERT_TRUE(ensure_gitignore(t.root()));
  EXPECT_EQ(t.read(".gitignore"), ".korvane-sync.json\n");
  t.write(".gitignore", "node_modules");
  ASSERT_TRUE(ensure_gitignore(t.root()));
  EXPECT_EQ(t.read(".gitignore"), "node_modules\n.korvane-sync.json\n");
  t.write(".gitignore", "  .korvane-sync.json \r\n");
  ASSERT_TRUE(ensure_gitignore(t.root()));
  EXPECT_EQ(t.read(".gitignore"), "  .korvane-sync.json \r\n");
  t.write(".gitignore", "\xff\xfe");
  ASSERT_TRUE(ensure_gitignore(t.root()));
  EXPECT_EQ(t.read(".gitignore"), "\xff\xfe\n.korvane-sync.json\n");
}

TEST(GitRunner, TreeLinesAndFilters) {
  // The path is everything after the tab and may contain spaces. A line without the tab or without
  // the type field is refused.
  EXPECT_EQ(parse_tree_line("100644 blob 3b18e5\tcol/a b.yaml"), (std::pair<std::string, std::string>{"col/a b.yaml", "3b18e5"}));
  EXPECT_FALSE(parse_tree_line("100644 blob 3b18e5 col/a.yaml"));
  EXPECT_FALSE(parse_tree_line("100644 3b18e5\tcol/a.yaml"));
  const std::set<std::string, std::less<>> folders{"api"};
  // In these cases only the yaml file inside a listed folder is excluded by index_reset_filter.
  // worktree_filter excludes the paths named in its third argument.
  EXPECT_FALSE(index_reset_filter("api/get.yaml", folders));
  for (const char* p : {"api/notes.txt", "README.md", "web/get.yaml"}) EXPECT_TRUE(index_reset_filter(p, folders)) << p;
  EXPECT_FALSE(worktree_filter("README.md", folders, {"README.md"}));
  EXPECT_TRUE(worktree_filter("web/get.yaml", folders, {"README.md"}));
}

TEST(GitRunner, RunsTheRealGitWithFixedOptions) {
  TempTree t;
  Git git(t.root());
  ASSERT_TRUE(git.run({"init", "-q"}));
  auto top = git.run({"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(top);
  EXPECT_EQ(top->back(), '\n');
  // try_run drops the trailing newline that run keeps.
  EXPECT_EQ(*git.try_run({"rev-parse", "--show-toplevel"}), std::filesystem::canonical(t.root()).string());
  t.write("*", "star");
  t.write("a.txt", "a");
  auto listed = git.run({"ls-files", "-o", "-z", "--", "*"});
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::string("*\0", 2));  // literal: `*` names only itself
  auto hashed = git.run_with_stdin({"hash-object", "--stdin-paths"}, "a.txt\n");
  ASSERT_TRUE(hashed);
  EXPECT_EQ(*hashed, "2e65efe2a145dda7ee51d1741299f848e5bf752e\n");
  // On a repository without commits, try_run yields nothing rather than an error.
  EXPECT_FALSE(git.try_run({"rev-parse", "--verify", "-q", "HEAD"}));
}

TEST(GitRunner, FakeGitSeesEnvironmentAndStdin) {
  // The fake prints the environment variables Git sets and its own arguments, then copies stdin to
  // stdout.
  FakeGit fake(
      "echo \"$GIT_TERMINAL_PROMPT|$LC_ALL|$GIT_LITERAL_PATHSPECS|$GIT_ALLOW_PROTOCOL|$GIT_SSH_COMMAND|$*\"\n"
      "cat\n");
  TempTree t;
  Git git(t.root());
  auto got = git.run({"status"});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "0|C|1|file:git:ssh:http:https|ssh -o BatchMode=yes|-C " + t.root().string() +
                      " -c core.quotePath=false -c core.autocrlf=false status\n");
  // A one-megabyte input checks that stdin is fed in full while output is read back.
  std::string big(1 << 20, 'x');
  auto fed = git.run_with_stdin({"hash-object"}, big);
  ASSERT_TRUE(fed);
  std::string head = *got;
  head.replace(head.rfind("status"), 6, "hash-object");
  EXPECT_EQ(*fed, head + big);
}

TEST(GitRunner, TimeOutKillsTheProcessGroup) {
  TempTree marks;
  // The fake starts a background child that creates a marker after 0.6 s while the fake sleeps 3
  // s. With a 200 ms timeout, the run must fail within 2 s. After a 0.9 s wait, the marker must be
  // absent, which shows the child died with the process group.
  FakeGit fake("(sleep 0.6; touch " + (marks / "child-survived").string() + ") &\nsleep 3\n");
  auto saved = timeouts();
  timeouts().local = std::chrono::milliseconds(200);
  TempTree t;
  Git git(t.root());
  const auto start = std::chrono::steady_clock::now();
  auto got = git.run({"fetch"});
  // Timeouts are restored before any assert, so a failing check cannot leave the short timeout for
  // later tests.
  timeouts() = saved;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError::new_("sync_offline", "git timed out talking to the remote"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ::usleep(900'000);
  EXPECT_FALSE(marks.exists("child-survived"));
}

TEST(GitRunner, MissingGit) {
  // With PATH pointing at a missing folder, git cannot start. run reports git_missing without
  // detail, and try_run yields nothing.
  const std::string old = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  TempTree t;
  Git git(t.root());
  auto got = git.run({"status"});
  auto tried = git.try_run({"status"});
  ::setenv("PATH", old.c_str(), 1);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "git_missing");
  EXPECT_FALSE(got.error().detail);
  EXPECT_FALSE(tried);
}

}  // namespace
}  // namespace korvane::remote::git
