// The application killed (SIGKILL) at random points of a sync apply, and two applications
// applying to one remote at once. "The application" is korvane_sync_app, a child process that runs
// one command through the dispatcher.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "../app_fixture.hpp"
#include "dispatch.hpp"
#include "sync/sync_config.hpp"
#include "remote/manifest.hpp"
#include "remote/s3.hpp"
#include "support/ports.hpp"
#include "support/secret_service.hpp"
#include "support/shell.hpp"

// Passed to posix_spawn so children inherit this process's environment, including the HOME that
// App sets.
extern char** environ;

namespace korvane::desktop {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// ASSERT_EQ returns only from this helper; the caller keeps running after a failed command.
void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

using korvane::testing::capture;

// A file that cannot be opened yields an empty string, which finish then reads as no answer.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream b;
  b << in.rdbuf();
  return std::move(b).str();
}

// Orphaned git processes of a killed application are re-parented here and reaped, so the next
// step never meets a git that is still at work. Children this process had before (a private Secret
// Service, a server another test keeps) are left alone: waiting for them would never end.
struct Subreaper {
  // Initialised before the constructor body runs, so it lists exactly the children that existed
  // before this process became a subreaper.
  std::set<pid_t> before = children();
  // Orphaned descendants are re-parented to this process instead of to init, which lets reap_all
  // wait for them.
  Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

  // Scans /proc for numeric entries and keeps those whose parent pid, read from the stat line, is
  // this process.
  static std::set<pid_t> children() {
    std::set<pid_t> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      // Only numeric names in /proc are processes.
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat_file(entry.path() / "stat");
      std::string line;
      // A process may exit between the listing and the read; it is skipped.
      if (!std::getline(stat_file, line)) continue;
      // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
      const auto close = line.rfind(')');
      // The parent pid follows the state letter after the last ')', which stays correct even when
      // the command name holds ')' or spaces.
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 1));
      char state = 0;
      pid_t ppid = 0;
      if (rest >> state >> ppid && ppid == ::getpid()) out.insert(static_cast<pid_t>(std::stol(name)));
    }
    return out;
  }
  // Waiting blocks until a process exits, and any children it leaves then become ours, so the scan
  // repeats until a pass reaps nothing new.
  void reap_all() const {
    for (bool more = true; more;) {
      more = false;
      for (const pid_t pid : children()) {
        if (before.contains(pid)) continue;
        int status = 0;
        pid_t done = 0;
        // Retries only on EINTR; any other error ends the wait for that pid without counting as
        // progress.
        while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (done == pid) more = true;
      }
    }
  }
};

// The content of one synced file in a round: distinct per path and version, a few KiB long so
// that a torn write would show.
std::string content(const std::string& path, const std::string& version) {
  std::string text = "path: " + path + "\nversion: " + version + "\nlines:\n";
  // 200 lines make each file several KiB, and since every line names the version and path, two
  // versions never share bytes and a torn write matches none.
  for (int i = 0; i < 200; ++i) text += "  - " + version + " line " + std::to_string(i) + " of " + path + "\n";
  return text;
}

// Like the commands test fixture, but it also writes a global git identity and main as the default
// branch into the private HOME, so every clone and every child process shares them.
struct App {
  testing::AppFolders folders;
  std::shared_ptr<AppState> state;
  testing::RecordingApp recording;
  fs::path remote = folders.tree / "remote.git";
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // Numbers the args and out files so each started child gets its own pair.
  int calls = 0;

  App() {
    folders.tree.mkdir("home");
    ::setenv("HOME", folders.home().c_str(), 1);  // git never reads the user's own configuration
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // Written to the global configuration of the private HOME, so later inits, clones and commits
    // in children need no -c flags.
    sh("git config --global user.name Ann && git config --global user.email ann@example.com"
       " && git config --global init.defaultBranch main");
    state = folders.start();
  }
  ~App() { ::setenv("HOME", old_home.c_str(), 1); }

  // Registers `name` as a git-synced workspace.
  std::string workspace(const std::string& name) {
    // Configured with auto off and no URL, so the folder only gains a .gitignore; the tests later
    // replace the folder's content while the registration stays.
    folders.tree.mkdir(name);
    const std::string root = (folders.tree / name).string();
    auto added = dispatch(*state, recording, "workspace_add", json{{"name", name}, {"root", root}}.dump());
    EXPECT_TRUE(added.ok) << added.value.dump();
    auto configured = dispatch(*state, recording, "sync_configure",
                               json{{"root", root}, {"config", {{"auto", "off"}, {"kind", "git"}}}}.dump());
    EXPECT_TRUE(configured.ok) << configured.value.dump();
    return root;
  }

  // Starts the application with one command; its standard output goes to a file.
  std::pair<pid_t, fs::path> start(const std::string& command, const json& args) {
    const auto id = std::to_string(++calls);
    const fs::path args_file = folders.tree / ("args-" + id + ".json");
    const fs::path out_file = folders.tree / ("out-" + id + ".json");
    // The temporary stream is flushed and closed at the end of the statement, before the child is
    // spawned.
    std::ofstream(args_file) << args.dump();
    // The order matches the usage of korvane_sync_app: config, data, home, command, args file.
    std::vector<std::string> argv_text{KV_SYNC_APP,           folders.config().string(), folders.data().string(),
                                       folders.home().string(), command,                   args_file.string()};
    std::vector<char*> argv;
    // The pointers stay valid while argv_text lives, which covers the spawn.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null and standard output the truncated out file; standard error is
    // inherited.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // EXPECT rather than ASSERT, so the pid and out file are still returned to the caller.
    EXPECT_EQ(rc, 0);
    return {pid, out_file};
  }
  // Waits for the child, then parses its output without exceptions; a child that did not exit
  // normally or left unparsable output, such as the empty file of one killed before it printed,
  // becomes a failed Reply.
  static Reply finish(pid_t pid, const fs::path& out_file) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The child prints its reply only once, at the end, so a partly written reply is unlikely and
    // an empty file is the usual sign of a kill.
    auto parsed = json::parse(read_bytes(out_file), nullptr, false);
    if (!WIFEXITED(status) || parsed.is_discarded()) return Reply{false, json("the app did not answer")};
    return Reply{parsed["ok"].get<bool>(), parsed["value"]};
  }
  Reply run(const std::string& command, const json& args) {
    auto [pid, out] = start(command, args);
    return finish(pid, out);
  }
};

// The tree of `main` in the bare remote: path to bytes.
std::map<std::string, std::string> remote_files(const fs::path& remote) {
  // Only paths that pass is_sync_path are kept, so the map is directly comparable with the
  // expected synced sets.
  std::map<std::string, std::string> files;
  std::istringstream names(capture("git --git-dir=" + remote.string() + " ls-tree -r --name-only main"));
  for (std::string name; std::getline(names, name);) {
    if (!remote::manifest::is_sync_path(name)) continue;
    files[name] = capture("git --git-dir=" + remote.string() + " cat-file blob main:" + name);
  }
  return files;
}

// A failed listing is recorded as a test failure and yields an empty map.
std::map<std::string, std::string> local_files(const fs::path& root) {
  std::map<std::string, std::string> files;
  auto paths = remote::manifest::sync_files(root);
  EXPECT_TRUE(paths);
  if (paths) {
    for (const auto& p : *paths) files[p] = read_bytes(root / p);
  }
  return files;
}

// Key lists are compared as text before the bytes, so a missing or extra file shows as a readable
// difference.
std::string dump_keys(const std::map<std::string, std::string>& files) {
  std::string out;
  for (const auto& [path, bytes] : files) out += path + " ";
  return out;
}

// One round: a fresh remote with a collection, a teammate's pushed changes and the user's own
// (one committed, the others not), two conflicts: "theirs" taken, "mine" kept and not pushed.
struct Round {
  // Both paths are in the base set (f(10) and f(11)) and both sides change them; kTheirs is
  // resolved keepTheirs, kMine keepMine and excluded from the push.
  static constexpr const char* kTheirs = "api/f10.yaml";
  static constexpr const char* kMine = "api/f11.yaml";
  static constexpr const char* kReadme = "# team api\n";
  std::map<std::string, std::set<std::string>> allowed;  // path: every whole version it may hold
  // The expected synced files after a completed apply, in the workspace and in the remote's main.
  std::map<std::string, std::string> want_local, want_remote;

  // Zero-pads to two digits: f(3) is api/f03.yaml and f(10) api/f10.yaml, so the paths sort in
  // index order.
  static std::string f(int i) { return "api/f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".yaml"; }

  // Builds the round once; later rounds start from a copy of the remote and the workspace.
  void set_up(App& app, const fs::path& ws) {
    const auto seed = app.folders.tree / "seed";
    const std::string r = "round";
    // Removes everything so set_up can rebuild from nothing; the workspace path stays registered.
    sh("rm -rf " + app.remote.string() + " " + seed.string() + " " + ws.string());
    // No -b here: the branch name comes from init.defaultBranch in App's global configuration.
    sh("git init -q --bare " + app.remote.string());
    sh("git clone -q " + app.remote.string() + " " + seed.string() + " 2>/dev/null");
    std::map<std::string, std::string> base{{"api/collection.yaml", "name: api\n"}};
    // The base is the collection file plus f(0) to f(11).
    for (int i = 0; i < 12; ++i) base[f(i)] = content(f(i), r + "-base");
    for (const auto& [p, bytes] : base) ASSERT_TRUE(remote::manifest::write_file(seed, p, bytes));
    // The state file is ignored so git never commits it.
    std::ofstream(seed / ".gitignore") << ".korvane-sync.json\n";
    std::ofstream(seed / "README.md") << kReadme << "base\n";
    sh("git -C " + seed.string() + " add -A && git -C " + seed.string() + " commit -q -m base && git -C " +
       seed.string() + " push -q origin HEAD 2>/dev/null");
    // The workspace is cloned at the base commit, before the teammate's changes exist.
    sh("git clone -q " + app.remote.string() + " " + ws.string() + " 2>/dev/null");
    // Keeps the bytes on disk equal to the bytes in the repository, so exact comparisons hold.
    sh("git -C " + ws.string() + " config core.autocrlf false");

    // The teammate: two edits, a deletion, an addition and both conflicting files.
    std::map<std::string, std::optional<std::string>> theirs{
        {f(0), content(f(0), r + "-theirs")}, {f(1), content(f(1), r + "-theirs")}, {f(2), std::nullopt},
        {"api/theirs-new.yaml", content("api/theirs-new.yaml", r + "-theirs")},
        {kTheirs, content(kTheirs, r + "-theirs")}, {kMine, content(kMine, r + "-theirs")}};
    // The user: a committed edit, an edit, a deletion, an addition and both conflicting files.
    std::map<std::string, std::optional<std::string>> mine{
        {f(3), content(f(3), r + "-mine")}, {f(4), content(f(4), r + "-mine")}, {f(5), std::nullopt},
        {"api/mine-new.yaml", content("api/mine-new.yaml", r + "-mine")},
        {kTheirs, content(kTheirs, r + "-mine")}, {kMine, content(kMine, r + "-mine")}};
    // A null entry means the file is removed.
    auto change = [](const fs::path& dir, const auto& changes) {
      for (const auto& [p, bytes] : changes) {
        ASSERT_TRUE(bytes ? remote::manifest::write_file(dir, p, *bytes) : remote::manifest::remove_file(dir, p));
      }
    };
    change(seed, theirs);
    std::ofstream(seed / "README.md") << kReadme << "theirs\n";  // a file outside the synced set
    // Only the name is overridden; the email comes from the global configuration.
    sh("git -C " + seed.string() + " add -A && git -C " + seed.string() +
       " -c user.name=Bob commit -q -m theirs && git -C " + seed.string() + " push -q origin HEAD 2>/dev/null");
    change(ws, mine);
    // Only f(3) is committed; the user's other changes stay as uncommitted edits in the working
    // tree.
    sh("git -C " + ws.string() + " commit -q -m mine -- " + f(3));

    // Every version a path may hold at any moment: its base bytes plus every version either side
    // writes; deletions add nothing, since a missing file is not checked here.
    allowed.clear();
    for (const auto& [p, bytes] : base) allowed[p].insert(bytes);
    for (const auto* changes : {&theirs, &mine}) {
      for (const auto& [p, bytes] : *changes) {
        if (bytes) allowed[p].insert(*bytes);
      }
    }
    // Changes apply over the base, the user's last, so the user wins where both changed a path;
    // for example f(3) ends with the user's bytes, while f(2) and f(5) are gone.
    want_remote = base;
    for (const auto* changes : {&theirs, &mine}) {
      for (const auto& [p, bytes] : *changes) {
        if (bytes) want_remote[p] = *bytes; else want_remote.erase(p);
      }
    }
    // Both conflicting files end with the teammate's bytes in the remote: kTheirs because it is
    // resolved keepTheirs, kMine because it is excluded from the push.
    want_remote[kTheirs] = *theirs[kTheirs];
    want_remote[kMine] = *theirs[kMine];
    want_local = want_remote;
    // Locally kMine keeps the user's version, the only difference between the two expected sets.
    want_local[kMine] = *mine[kMine];
    // cp -a copies the remote and workspace as they are, state file included, so every round can
    // restart from exactly this point.
    sh("rm -rf " + template_dir(app).string() + " && mkdir " + template_dir(app).string() + " && cp -a " +
       app.remote.string() + " " + ws.string() + " " + template_dir(app).string());
  }
  static fs::path template_dir(const App& app) { return app.folders.tree / "template"; }
  // Replaces both trees with the template copies; set_up must have run first.
  static void restore(const App& app, const fs::path& ws) {
    const auto t = template_dir(app);
    sh("rm -rf " + app.remote.string() + " " + ws.string() + " && cp -a " + (t / "remote.git").string() + " " +
       app.remote.string() + " && cp -a " + (t / ws.filename()).string() + " " + ws.string());
  }

  // Decisions are built from the conflicts this preview lists, so a review after a kill that lists
  // fewer conflicts still gets a matching request.
  static json request_for(const json& preview) {
    json decisions = json::array();
    for (const auto& c : preview["conflicts"]) {
      decisions.push_back({{"path", c["path"]}, {"resolution", c["path"] == kMine ? "keepMine" : "keepTheirs"}});
    }
    return {{"push", true}, {"exclude", {kMine}}, {"decisions", decisions}};
  }

  // Every synced file holds one whole version, and the state file reads.
  void check_whole(const fs::path& ws) const {
    // Every synced file present must hold one whole known version; a file absent here is not
    // flagged, because a kill may stop between deletions.
    for (const auto& [p, bytes] : local_files(ws)) {
      auto it = allowed.find(p);
      ASSERT_NE(it, allowed.end()) << "unexpected file " << p;
      EXPECT_TRUE(it->second.contains(bytes)) << p << " holds a torn or foreign version (" << bytes.size()
                                              << " bytes)";
    }
    // The state file must still load after a kill.
    auto state = remote::manifest::LocalState::load(ws);
    EXPECT_TRUE(state) << state.error().debug();
  }

  // Compares key lists first for readable output, then the bytes of each expected file on both
  // sides.
  void check_done(const App& app, const fs::path& ws) const {
    const auto local = local_files(ws);
    const auto remote = remote_files(app.remote);
    EXPECT_EQ(dump_keys(local), dump_keys(want_local));
    EXPECT_EQ(dump_keys(remote), dump_keys(want_remote));
    for (const auto& [p, bytes] : want_local) {
      auto it = local.find(p);
      EXPECT_TRUE(it != local.end() && it->second == bytes) << "local " << p;
    }
    for (const auto& [p, bytes] : want_remote) {
      auto it = remote.find(p);
      EXPECT_TRUE(it != remote.end() && it->second == bytes) << "remote " << p;
    }
    // HEAD and the file outside the synced set are in step: it holds the teammate's version.
    EXPECT_EQ(read_bytes(ws / "README.md"), std::string(kReadme) + "theirs\n");
    // An empty diff means README.md in the working tree equals the one in HEAD.
    EXPECT_EQ(capture("git -C " + ws.string() + " diff --name-only HEAD -- README.md"), "");
  }
};

TEST(SyncCrash, KilledDuringApplyLosesNoByteAndTheNextSyncFinishes) {
  App app;
  Subreaper reaper;
  const std::string ws = app.workspace("ws");
  const char* seed_env = std::getenv("KV_SYNC_CRASH_SEED");
  // The seed is parsed as decimal when given; otherwise it is drawn at random and printed through
  // SCOPED_TRACE.
  const std::uint32_t seed = seed_env ? static_cast<std::uint32_t>(std::strtoul(seed_env, nullptr, 10))
                                      : static_cast<std::uint32_t>(std::random_device{}());
  SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with KV_SYNC_CRASH_SEED)");
  std::mt19937 random(seed);
  // Measured in round 0 and used as the upper bound of each kill delay.
  std::chrono::microseconds span{0};
  constexpr int kKills = 20;
  Round r;
  r.set_up(app, ws);
  // ASSERT inside set_up returns only from set_up, so the test stops here on its fatal failures.
  if (::testing::Test::HasFatalFailure()) return;
  // Every round starts from the same copy, so one review serves them all.
  auto preview = app.run("sync_preview", {{"root", ws}});
  ASSERT_TRUE(preview.ok) << preview.value.dump();
  // The two conflicts are kTheirs and kMine.
  ASSERT_EQ(preview.value["conflicts"].size(), 2u) << preview.value.dump();
  const json apply_args = {{"root", ws}, {"preview", preview.value}, {"request", Round::request_for(preview.value)}};
  // Round 0 runs an apply to completion and times it; rounds 1 to kKills kill one.
  for (int round = 0; round <= kKills; ++round) {
    if (round > 0) Round::restore(app, ws);
    if (round == 0) {
      // The measure of an apply, from start to answer; the kills spread over it.
      const auto started = Clock::now();
      auto applied = app.run("sync_apply", apply_args);
      span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
      ASSERT_TRUE(applied.ok) << applied.value.dump();
      r.check_done(app, ws);
      continue;
    }
    // Uniform over 0 to span inclusive: 0 kills the child at once, span near the end of a full
    // apply.
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(0, span.count())(random));
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(delay.count()) + " us of " +
                 std::to_string(span.count()));
    auto [pid, out] = app.start("sync_apply", apply_args);
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    // The reply is ignored; the killed apply may or may not have answered.
    App::finish(pid, out);
    // Git processes left by the killed child are reaped before anything inspects the tree.
    reaper.reap_all();
    r.check_whole(ws);

    // The kill may have finished one of the conflicts already, so the new review may list fewer,
    // but never any other path.
    auto again = app.run("sync_preview", {{"root", ws}});
    ASSERT_TRUE(again.ok) << again.value.dump();
    for (const auto& c : again.value["conflicts"]) {
      EXPECT_TRUE(c["path"] == Round::kTheirs || c["path"] == Round::kMine) << again.value.dump();
    }
    auto finished = app.run("sync_apply", {{"root", ws}, {"preview", again.value},
                                           {"request", Round::request_for(again.value)}});
    ASSERT_TRUE(finished.ok) << finished.value.dump();
    r.check_done(app, ws);
    // Rounds 5, 10, 15 and 20 also check a further review.
    if (round % 5 != 0) continue;
    // Nothing is left to do but the kept file, which stays local.
    auto settled = app.run("sync_preview", {{"root", ws}});
    ASSERT_TRUE(settled.ok);
    EXPECT_EQ(settled.value["incoming"].size(), 0u) << settled.value.dump();
    EXPECT_EQ(settled.value["conflicts"].size(), 0u) << settled.value.dump();
    ASSERT_EQ(settled.value["outgoing"].size(), 1u) << settled.value.dump();
    EXPECT_EQ(settled.value["outgoing"][0]["path"], Round::kMine);
    // Stops at the first failing round rather than repeating the same failure.
    if (::testing::Test::HasFailure()) return;
  }
}

// Two workspaces on one remote each add one file per round and apply at the same time; exactly one
// apply wins and the other is refused as sync_stale, and after both catch up the remote and both
// workspaces hold every file written so far.
TEST(SyncCrash, TwoAppsApplyingAtOnceNeverLoseTheOthersChange) {
  App app;
  const std::string a = app.workspace("a");
  const std::string b = app.workspace("b");
  const auto seed = app.folders.tree / "seed";
  sh("git init -q --bare " + app.remote.string());
  sh("git clone -q " + app.remote.string() + " " + seed.string() + " 2>/dev/null");
  ASSERT_TRUE(remote::manifest::write_file(seed, "api/collection.yaml", "name: api\n"));
  std::ofstream(seed / ".gitignore") << ".korvane-sync.json\n";
  sh("git -C " + seed.string() + " add -A && git -C " + seed.string() + " commit -q -m base && git -C " +
     seed.string() + " push -q origin HEAD 2>/dev/null");
  // The registered folders are replaced by clones of the seeded remote; their registrations stay.
  for (const auto& ws : {a, b}) sh("rm -rf " + ws + " && git clone -q " + app.remote.string() + " " + ws + " 2>/dev/null");

  // Grows every round, since no file is ever removed.
  std::map<std::string, std::string> want{{"api/collection.yaml", "name: api\n"}};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Round 0 writes api/a0.yaml in a and api/b0.yaml in b.
    const std::string pa = "api/a" + std::to_string(round) + ".yaml", pb = "api/b" + std::to_string(round) + ".yaml";
    ASSERT_TRUE(remote::manifest::write_file(a, pa, content(pa, "a")));
    ASSERT_TRUE(remote::manifest::write_file(b, pb, content(pb, "b")));
    want[pa] = content(pa, "a");
    want[pb] = content(pb, "b");
    auto preview_a = app.run("sync_preview", {{"root", a}});
    auto preview_b = app.run("sync_preview", {{"root", b}});
    ASSERT_TRUE(preview_a.ok && preview_b.ok) << preview_a.value.dump() << preview_b.value.dump();
    const json push = {{"push", true}};
    // Both children start before either is waited for, so the two applies overlap.
    auto started_a = app.start("sync_apply", {{"root", a}, {"preview", preview_a.value}, {"request", push}});
    auto started_b = app.start("sync_apply", {{"root", b}, {"preview", preview_b.value}, {"request", push}});
    auto applied_a = App::finish(started_a.first, started_a.second);
    auto applied_b = App::finish(started_b.first, started_b.second);
    // Exactly one of the two must succeed.
    ASSERT_NE(applied_a.ok, applied_b.ok) << applied_a.value.dump() << applied_b.value.dump();
    const auto& loser = applied_a.ok ? applied_b : applied_a;
    EXPECT_EQ(loser.value["code"], "sync_stale") << loser.value.dump();
    const std::string loser_root = applied_a.ok ? b : a;
    const std::string winner_root = applied_a.ok ? a : b;
    // The loser reviews again: the winner's file comes in, its own goes out.
    auto again = app.run("sync_preview", {{"root", loser_root}});
    ASSERT_TRUE(again.ok) << again.value.dump();
    // The one incoming file is the winner's.
    EXPECT_EQ(again.value["incoming"].size(), 1u) << again.value.dump();
    auto finished = app.run("sync_apply", {{"root", loser_root}, {"preview", again.value}, {"request", push}});
    ASSERT_TRUE(finished.ok) << finished.value.dump();
    // The winner still lacks the loser's file, so it reviews and applies again.
    auto catch_up = app.run("sync_preview", {{"root", winner_root}});
    ASSERT_TRUE(catch_up.ok);
    ASSERT_TRUE(app.run("sync_apply", {{"root", winner_root}, {"preview", catch_up.value}, {"request", push}}).ok);
    EXPECT_EQ(remote_files(app.remote), want);
    EXPECT_EQ(local_files(a), want);
    EXPECT_EQ(local_files(b), want);
  }
}

// s3rver on a loopback port, stopped at the end.
struct S3rver {
  // Zero means not started, and the destructor then does nothing.
  pid_t pid = 0;
  int port = korvane::testing::free_port();
  bool start(const fs::path& folder) {
    // A missing binary makes start return false and the test skip.
    const auto bin = fs::path(KORVANE_SOURCE_DIR) / "core/tests/remote/s3rver/node_modules/.bin/s3rver";
    if (!fs::exists(bin)) return false;
    fs::create_directories(folder);
    std::vector<std::string> args{bin.string(), "--address", "127.0.0.1", "--port", std::to_string(port),
                                  "--directory", folder.string(), "--configure-bucket", "team", "--silent"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // No file actions, so the server inherits this process's standard streams.
    if (posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    // Polls up to 400 times at 25 ms, about 10 s, for the port to accept connections.
    for (int i = 0; i < 400 && !korvane::testing::listening(port); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return korvane::testing::listening(port);
  }
  // Stops the server with SIGTERM and waits for it.
  ~S3rver() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

// Off by default: s3rver keeps the part of an upload that the kill cut short (an empty or short
// object; S3 itself stores nothing of an incomplete body), and the next apply then rightly refuses
// that foreign object as a remote change. Run it with --gtest_also_run_disabled_tests.
TEST(SyncCrash, DISABLED_KilledDuringS3ApplyLosesNoByteAndTheNextSyncFinishes) {
  auto service = korvane::testing::use_private_secret_service();
  // Skipped when no private Secret Service can be started.
  if (!service) GTEST_SKIP() << service.error();
  App app;
  S3rver s3;
  if (!s3.start(app.folders.tree / "bucket")) GTEST_SKIP() << "s3rver is not installed (scripts/setup.sh)";
  // "w" is the user's workspace and "t" the teammate's.
  const std::string user = app.workspace("w"), mate = app.workspace("t");
  // Runs commands in this process; only the timed and killed applies run in children.
  auto call = [&](const std::string& command, const json& args) {
    return dispatch(*app.state, app.recording, command, args.dump());
  };
  // ASSERT inside the lambda returns only from the lambda, not from the test.
  auto sync_all = [&](const std::string& root, bool push) {
    auto p = call("sync_preview", {{"root", root}});
    ASSERT_TRUE(p.ok) << p.value.dump();
    auto a = call("sync_apply", {{"root", root}, {"preview", p.value}, {"request", {{"push", push}}}});
    ASSERT_TRUE(a.ok) << a.value.dump();
  };
  const char* seed_env = std::getenv("KV_SYNC_CRASH_SEED");
  const std::uint32_t seed = seed_env ? static_cast<std::uint32_t>(std::strtoul(seed_env, nullptr, 10))
                                      : static_cast<std::uint32_t>(std::random_device{}());
  SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with KV_SYNC_CRASH_SEED)");
  std::mt19937 random(seed);
  std::chrono::microseconds span{0};
  constexpr int kKills = 20;
  const std::string kTheirs = "api/f10.yaml", kMine = "api/f11.yaml";
  auto f = [](int i) { return "api/f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".yaml"; };
  for (int round = 0; round <= kKills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A key prefix of its own per round: a fresh remote without restarting the bucket.
    const json config = {{"auto", "off"}, {"kind", "s3"}, {"endpoint", "http://127.0.0.1:" + std::to_string(s3.port)},
                         {"region", "us-east-1"}, {"bucket", "team"}, {"prefix", "r" + std::to_string(round)},
                         {"accessKeyId", "S3RVER"}, {"pathStyle", true}};
    for (const auto& root : {user, mate}) {
      // Both folders are emptied and reconfigured against the round's prefix, with the secret
      // passed in.
      sh("rm -rf " + root + " && mkdir " + root);
      auto configured = call("sync_configure", {{"root", root}, {"config", config}, {"secret", "S3RVER"}});
      ASSERT_TRUE(configured.ok) << configured.value.dump();
    }
    std::map<std::string, std::string> base{{"api/collection.yaml", "name: api\n"}};
    for (int i = 0; i < 12; ++i) base[f(i)] = content(f(i), "base");
    // The teammate pushes the base and the user pulls it without pushing, so both start level.
    for (const auto& [p, bytes] : base) ASSERT_TRUE(remote::manifest::write_file(mate, p, bytes));
    sync_all(mate, true);
    sync_all(user, false);
    std::map<std::string, std::optional<std::string>> theirs{
        {f(0), content(f(0), "theirs")}, {f(1), content(f(1), "theirs")}, {f(2), std::nullopt},
        {"api/theirs-new.yaml", content("api/theirs-new.yaml", "theirs")},
        {kTheirs, content(kTheirs, "theirs")}, {kMine, content(kMine, "theirs")}};
    std::map<std::string, std::optional<std::string>> mine{
        {f(3), content(f(3), "mine")}, {f(4), content(f(4), "mine")}, {f(5), std::nullopt},
        {"api/mine-new.yaml", content("api/mine-new.yaml", "mine")},
        {kTheirs, content(kTheirs, "mine")}, {kMine, content(kMine, "mine")}};
    for (const auto& [p, bytes] : theirs) {
      ASSERT_TRUE(bytes ? remote::manifest::write_file(mate, p, *bytes) : remote::manifest::remove_file(mate, p));
    }
    sync_all(mate, true);
    // Unlike the git round nothing is committed; all the user's changes are plain file edits.
    for (const auto& [p, bytes] : mine) {
      ASSERT_TRUE(bytes ? remote::manifest::write_file(user, p, *bytes) : remote::manifest::remove_file(user, p));
    }
    // Same rules as Round: allowed versions per path, the user's change last, and both conflicting
    // files taking the teammate's bytes in the remote.
    std::map<std::string, std::set<std::string>> allowed;
    for (const auto& [p, bytes] : base) allowed[p].insert(bytes);
    std::map<std::string, std::string> want_remote = base;
    for (const auto* changes : {&theirs, &mine}) {
      for (const auto& [p, bytes] : *changes) {
        if (bytes) allowed[p].insert(*bytes);
        if (bytes) want_remote[p] = *bytes; else want_remote.erase(p);
      }
    }
    want_remote[kTheirs] = *theirs[kTheirs];
    want_remote[kMine] = *theirs[kMine];
    auto want_local = want_remote;
    want_local[kMine] = *mine[kMine];
    auto request_for = [&](const json& preview) {
      json decisions = json::array();
      for (const auto& c : preview["conflicts"]) {
        decisions.push_back({{"path", c["path"]}, {"resolution", c["path"] == kMine ? "keepMine" : "keepTheirs"}});
      }
      return json{{"push", true}, {"exclude", {kMine}}, {"decisions", decisions}};
    };

    auto preview = call("sync_preview", {{"root", user}});
    ASSERT_TRUE(preview.ok) << preview.value.dump();
    ASSERT_EQ(preview.value["conflicts"].size(), 2u) << preview.value.dump();
    const json apply_args = {{"root", user}, {"preview", preview.value}, {"request", request_for(preview.value)}};
    // The child shares the config and data folders with the in-process state, so it sees the same
    // workspaces and settings.
    if (round == 0) {
      const auto started = Clock::now();
      auto applied = app.run("sync_apply", apply_args);
      span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
      ASSERT_TRUE(applied.ok) << applied.value.dump();
    } else {
      const auto delay = std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, span.count())(random));
      SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us of " + std::to_string(span.count()));
      auto [pid, out] = app.start("sync_apply", apply_args);
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
      App::finish(pid, out);
      // Every synced file after the kill must hold one whole known version.
      for (const auto& [p, bytes] : local_files(user)) {
        ASSERT_TRUE(allowed.contains(p)) << "unexpected file " << p;
        EXPECT_TRUE(allowed[p].contains(bytes)) << p << " holds a torn or foreign version";
      }
      auto state = remote::manifest::LocalState::load(user);
      ASSERT_TRUE(state) << state.error().debug();
      auto again = call("sync_preview", {{"root", user}});
      ASSERT_TRUE(again.ok) << again.value.dump();
      auto finished = call("sync_apply", {{"root", user}, {"preview", again.value}, {"request", request_for(again.value)}});
      ASSERT_TRUE(finished.ok) << finished.value.dump() << " after the review " << again.value.dump();
    }
    // The bucket is then read through a fresh client built from the stored settings and the
    // keychain.
    EXPECT_EQ(local_files(user), want_local);
    // The bucket as another reader sees it: the manifest and every object it lists.
    auto settings = app.state->settings_snapshot();
    ASSERT_TRUE(settings);
    auto sync = commands::sync_config_for(*settings, user);
    ASSERT_TRUE(sync);
    vars::secrets::KeychainStore keychain;
    auto client = remote::s3::Client::from_config(sync->remote, keychain);
    ASSERT_TRUE(client) << client.error().debug();
    auto listed = client->manifest();
    ASSERT_TRUE(listed) << listed.error().debug();
    std::map<std::string, std::string> in_bucket;
    for (const auto& [p, entry] : listed->first.files) {
      auto object = client->get(p);
      ASSERT_TRUE(object && *object) << p;
      // Each listed object must exist and hash to the manifest's sha256.
      EXPECT_EQ(remote::manifest::sha256_hex((*object)->bytes), entry.sha256) << p;
      in_bucket[p] = (*object)->bytes;
    }
    // The bucket holds exactly the expected remote set.
    EXPECT_EQ(in_bucket, want_remote);
    // Stops at the first failing round.
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace korvane::desktop
