/*
 * Integration tests for git-backed sync. preview compares a workspace with its origin and lists
 * incoming, outgoing and conflicting files. apply carries out that preview under an ApplyRequest
 * holding a push flag, a path list and per-conflict decisions, and returns a SyncReport or an
 * AppError. TwoClones builds a bare remote in a temporary tree plus two clones with their own
 * identities, and commit_all plays a teammate using plain git. The tests cover stale previews,
 * required conflict decisions, files outside the synced set following the remote without losing
 * local bytes, and failed applies that leave the workspace untouched.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "remote/git.hpp"
#include "remote/manifest.hpp"
#include "support/shell.hpp"
#include "support/temp_tree.hpp"

namespace korvane::remote::git {
namespace {

using korvane::testing::TempTree;

// An ASSERT in a void helper only returns from sh itself. The calling test carries on, so later
// steps may report follow-on failures.
void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The output of a git question, without its final line feed.
std::string capture(const std::string& command) {
  // Every trailing line feed is stripped, so rev-parse output compares directly with other hashes.
  std::string out = korvane::testing::capture(command);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// One bare remote and two users' clones of it.
struct TwoClones {
  TempTree t;
  std::filesystem::path remote = t / "remote.git";
  std::filesystem::path a = t / "a";
  std::filesystem::path b = t / "b";

  // Ann seeds the remote with two synced files through a pushing sync before Bob clones. Both
  // clones therefore start from the same history and the same files.
  TwoClones() {
    sh("git init -q --bare -b main " + remote.string());
    clone(a, "Ann");
    write(a, "api/collection.yaml", "name: api\n");
    write(a, "api/get.yaml", "v: 1\n");
    sync(a, true);
    clone(b, "Bob");
  }
  void clone(const std::filesystem::path& dir, const std::string& who) {
    sh("git clone -q " + remote.string() + " " + dir.string() + " 2>/dev/null");
    sh("git -C " + dir.string() + " config user.name " + who + " && git -C " + dir.string() +
       " config user.email " + who + "@example.com");
    // Each clone gets the sync state file added to .gitignore, which the outside-file tests later
    // expect as that file's whole content.
    ASSERT_TRUE(ensure_gitignore(dir));
  }
  static void write(const std::filesystem::path& dir, const std::string& rel, const std::string& text) {
    // Synced files are written through manifest::write_file rather than a plain stream, unlike the
    // outside files the tests create with ofstream.
    ASSERT_TRUE(manifest::write_file(dir, rel, text));
  }
  static std::string read(const std::filesystem::path& dir, const std::string& rel) {
    // The file is read in binary, so CR LF pairs and NUL bytes come back unchanged.
    // PulledFilesArriveByteForByte relies on this.
    std::ifstream in(dir / rel, std::ios::binary);
    std::ostringstream b;
    b << in.rdbuf();
    return std::move(b).str();
  }
  // A teammate who uses git directly: commits every change of `dir` and pushes it.
  static void commit_all(const std::filesystem::path& dir, const std::string& message) {
    // The message reaches the shell as one unquoted word, so callers pass single words such as
    // "readme".
    sh("git -C " + dir.string() + " add -A && git -C " + dir.string() + " commit -q -m " + message + " && git -C " +
       dir.string() + " push -q origin HEAD 2>/dev/null");
  }
  static std::string head(const std::filesystem::path& dir) {
    return capture("git -C " + dir.string() + " rev-parse HEAD");
  }
  std::string remote_head() const { return capture("git --git-dir=" + remote.string() + " rev-parse main"); }
  // Index and tracked files as HEAD has them: nothing looks like a local edit.
  static std::string tracked_changes(const std::filesystem::path& dir) {
    return capture("git -C " + dir.string() + " status --porcelain --untracked-files=no");
  }
  // Preview and apply, every conflict decided by `resolution`.
  static SyncReport sync(const std::filesystem::path& dir, bool push, Resolution resolution = Resolution::KeepTheirs) {
    auto p = preview(dir);
    EXPECT_TRUE(p) << p.error().debug();
    // The push flag comes first, then an empty path list, and then the decisions filled in by the
    // loop below.
    ApplyRequest req{push, {}, {}};
    for (const auto& c : p->conflicts) req.decisions.push_back({c.path, resolution});
    auto r = apply(dir, *p, req);
    EXPECT_TRUE(r) << r.error().debug();
    // If apply fails, the EXPECT above has already recorded the error, and an empty SyncReport
    // keeps the caller's field checks running.
    return r ? *r : SyncReport{};
  }
};

TEST(GitApply, TwoUsersExchangeChanges) {
  TwoClones w;
  EXPECT_EQ(TwoClones::read(w.b, "api/get.yaml"), "v: 1\n");
  TwoClones::write(w.b, "api/get.yaml", "v: 2\n");
  TwoClones::write(w.b, "api/new.yaml", "n: 1\n");
  auto pushed = TwoClones::sync(w.b, true);
  EXPECT_EQ(pushed.pushed, (std::vector<std::string>{"api/get.yaml", "api/new.yaml"}));
  auto p = preview(w.a);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->incoming.size(), 2u);
  EXPECT_EQ(p->incoming[0].by, "Bob");
  // at is optional, and only its presence is checked here.
  EXPECT_TRUE(p->incoming[0].at);
  auto pulled = apply(w.a, *p, ApplyRequest{false, {}, {}});
  ASSERT_TRUE(pulled) << pulled.error().debug();
  EXPECT_EQ(pulled->pulled, (std::vector<std::string>{"api/get.yaml", "api/new.yaml"}));
  EXPECT_EQ(TwoClones::read(w.a, "api/new.yaml"), "n: 1\n");
  auto state = manifest::LocalState::load(w.a);
  ASSERT_TRUE(state);
  // After a pull, the local state records a sync time and an incoming count of zero.
  EXPECT_TRUE(state->synced_at);
  EXPECT_EQ(state->incoming, 0u);
  // Deletions travel too.
  ASSERT_TRUE(manifest::remove_file(w.a, "api/new.yaml"));
  // Removing a synced file and syncing with push deletes it upstream. Bob's next sync without push
  // then removes his copy, which shows up in deleted_local.
  auto del = TwoClones::sync(w.a, true);
  EXPECT_EQ(del.deleted_remote, (std::vector<std::string>{"api/new.yaml"}));
  auto gone = TwoClones::sync(w.b, false);
  EXPECT_EQ(gone.deleted_local, (std::vector<std::string>{"api/new.yaml"}));
  EXPECT_FALSE(std::filesystem::exists(w.b / "api/new.yaml"));
}

TEST(GitApply, RefusesAStalePreview) {
  TwoClones w;
  // The preview is taken before Bob pushes, so apply must notice that the remote moved and refuse
  // with sync_stale.
  auto p = preview(w.a);
  ASSERT_TRUE(p);
  TwoClones::write(w.b, "api/get.yaml", "v: b\n");
  TwoClones::sync(w.b, true);
  auto r = apply(w.a, *p, ApplyRequest{true, {}, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::new_("sync_stale", "the remote changed since the review; review again"));
  // A fresh preview followed by a local edit of a synced file is refused as well, this time with
  // its own message.
  p = preview(w.a);
  TwoClones::write(w.a, "api/get.yaml", "v: changed after review\n");
  r = apply(w.a, *p, ApplyRequest{true, {}, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "your local files changed since the review; review again");
}

TEST(GitApply, ConflictsDecidedBothWays) {
  for (auto resolution : {Resolution::KeepTheirs, Resolution::KeepMine}) {
    SCOPED_TRACE(resolution == Resolution::KeepMine ? "keep mine" : "keep theirs");
    TwoClones w;
    TwoClones::write(w.b, "api/get.yaml", "v: bob\n");
    TwoClones::sync(w.b, true);
    TwoClones::write(w.a, "api/get.yaml", "v: ann\n");
    auto p = preview(w.a);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->conflicts.size(), 1u);
    // Applying without a decision fails and names the path. The same preview then applies once a
    // decision is given, so the failed attempt leaves it usable.
    auto missing = apply(w.a, *p, ApplyRequest{true, {}, {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "no decision for conflict api/get.yaml");
    // Decisions are matched to conflicts by path.
    auto r = apply(w.a, *p, ApplyRequest{true, {}, {{"api/get.yaml", resolution}}});
    ASSERT_TRUE(r) << r.error().debug();
    // Whichever side wins, the push-enabled apply leaves both clones with the same text, which
    // Bob's sync without push confirms.
    const std::string winner = resolution == Resolution::KeepMine ? "v: ann\n" : "v: bob\n";
    EXPECT_EQ(TwoClones::read(w.a, "api/get.yaml"), winner);
    TwoClones::sync(w.b, false);
    EXPECT_EQ(TwoClones::read(w.b, "api/get.yaml"), winner);
  }
}

TEST(GitApply, KeepMineWithoutPushKeepsTheLocalBytes) {
  TwoClones w;
  TwoClones::write(w.b, "api/get.yaml", "v: bob\n");
  TwoClones::sync(w.b, true);
  TwoClones::write(w.a, "api/get.yaml", "v: ann\n");
  // With KeepMine and no push, nothing is reported as pulled and Ann's bytes stay on disk.
  auto r = TwoClones::sync(w.a, false, Resolution::KeepMine);
  EXPECT_TRUE(r.pulled.empty());
  EXPECT_EQ(TwoClones::read(w.a, "api/get.yaml"), "v: ann\n");
}

TEST(GitApply, RejectedPushIsStale) {
  TwoClones w;
  // A pre-receive hook that always exits 1 makes the bare remote reject every push. apply reports
  // this as sync_stale with the message "git push failed".
  sh("printf '#!/bin/sh\\nexit 1\\n' > " + (w.remote / "hooks/pre-receive").string() + " && chmod +x " +
     (w.remote / "hooks/pre-receive").string());
  TwoClones::write(w.a, "api/get.yaml", "v: 9\n");
  auto p = preview(w.a);
  ASSERT_TRUE(p);
  auto r = apply(w.a, *p, ApplyRequest{true, {}, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "sync_stale");
  EXPECT_EQ(r.error().message, "git push failed");
}

TEST(GitApply, RemoteFileNamedStarIsNoPattern) {
  TwoClones w;
  TwoClones::write(w.b, "api/*.yaml", "star\n");
  TwoClones::sync(w.b, true);
  TwoClones::sync(w.a, false);
  EXPECT_EQ(TwoClones::read(w.a, "api/*.yaml"), "star\n");
  ASSERT_TRUE(manifest::remove_file(w.b, "api/*.yaml"));
  TwoClones::sync(w.b, true);
  auto r = TwoClones::sync(w.a, false);
  EXPECT_EQ(r.deleted_local, (std::vector<std::string>{"api/*.yaml"}));
  EXPECT_EQ(TwoClones::read(w.a, "api/get.yaml"), "v: 1\n");
  EXPECT_EQ(TwoClones::read(w.a, "api/collection.yaml"), "name: api\n");
}

TEST(GitPreview, AttributesToTheNewestUpstreamCommitAndFlagsLocalCommits) {
  TwoClones w;
  TwoClones::write(w.b, "api/get.yaml", "v: bob\n");
  TwoClones::sync(w.b, true);
  // A second author on Bob's clone makes the newer change, and the preview must credit the file to
  // that newest upstream commit, not to Bob.
  sh("git -C " + w.b.string() + " config user.name Cy");
  TwoClones::write(w.b, "api/get.yaml", "v: cy\n");
  TwoClones::sync(w.b, true);
  TwoClones::write(w.a, "api/committed.yaml", "c: 1\n");
  TwoClones::write(w.a, "api/loose.yaml", "l: 1\n");
  // Ann commits one new file and leaves the other uncommitted. outgoing lists both, and its
  // committed flag tells them apart.
  sh("git -C " + w.a.string() + " add api/committed.yaml && git -C " + w.a.string() + " commit -q -m local");
  auto p = preview(w.a);
  ASSERT_TRUE(p) << p.error().debug();
  ASSERT_EQ(p->incoming.size(), 1u);
  EXPECT_EQ(p->incoming[0].by, "Cy");
  ASSERT_TRUE(p->incoming[0].at);
  // at holds a time string, and only its year prefix is checked.
  EXPECT_TRUE(p->incoming[0].at->starts_with("20"));
  ASSERT_EQ(p->outgoing.size(), 2u);
  EXPECT_EQ(p->outgoing[0].path, "api/committed.yaml");
  EXPECT_TRUE(p->outgoing[0].committed);
  EXPECT_EQ(p->outgoing[1].path, "api/loose.yaml");
  EXPECT_FALSE(p->outgoing[1].committed);
  EXPECT_FALSE(p->incoming[0].committed);
}

TEST(GitPreview, UnrelatedHistoryAttributesTheWholeUpstreamAndNothingIsCommitted) {
  TwoClones w;
  TempTree other;
  // A separate repository whose root commit shares no history with the remote, which is then added
  // as its origin.
  sh("git init -q -b main " + other.root().string());
  TwoClones::write(other.root(), "web/collection.yaml", "name: web\n");
  sh("git -C " + other.root().string() + " add -A && git -C " + other.root().string() +
     " -c user.name=Zed -c user.email=z@example.com commit -q -m own");
  sh("git -C " + other.root().string() + " remote add origin " + w.remote.string());
  auto p = preview(other.root());
  ASSERT_TRUE(p) << p.error().debug();
  // With no common history, both upstream synced files count as incoming and are credited to Ann,
  // who pushed them. The local file is outgoing but not marked committed.
  ASSERT_EQ(p->incoming.size(), 2u);
  EXPECT_EQ(p->incoming[0].by, "Ann");
  ASSERT_EQ(p->outgoing.size(), 1u);
  EXPECT_FALSE(p->outgoing[0].committed);
}

TEST(GitApply, KeepMineOfACommittedChangeWithoutPushKeepsTheLocalBytes) {
  TwoClones w;
  TwoClones::write(w.b, "api/get.yaml", "v: bob\n");
  TwoClones::sync(w.b, true);
  TwoClones::write(w.a, "api/get.yaml", "v: ann\n");
  // Ann commits her edit before the preview, so the conflict involves a committed local change
  // rather than a loose one.
  sh("git -C " + w.a.string() + " commit -q -am mine");
  auto p = preview(w.a);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->conflicts.size(), 1u);
  // api/get.yaml appears both in the request's path list and as a KeepMine decision. The checks
  // below expect Ann's bytes to stay local and Bob to keep his own.
  auto kept = apply(w.a, *p, ApplyRequest{true, {"api/get.yaml"}, {{"api/get.yaml", Resolution::KeepMine}}});
  ASSERT_TRUE(kept) << kept.error().debug();
  EXPECT_EQ(TwoClones::read(w.a, "api/get.yaml"), "v: ann\n");
  // Still only here: the next review offers it as an outgoing change.
  auto next = preview(w.a);
  ASSERT_TRUE(next);
  ASSERT_EQ(next->outgoing.size(), 1u);
  EXPECT_EQ(next->outgoing[0].path, "api/get.yaml");
  TwoClones::sync(w.b, false);
  EXPECT_EQ(TwoClones::read(w.b, "api/get.yaml"), "v: bob\n");
}

TEST(GitApply, PulledFilesArriveByteForByte) {
  TwoClones w;
  // The length is given explicitly so that the embedded NUL and the bytes after it stay in the
  // string. The text mixes high bytes, a CR LF pair and a NUL.
  const std::string bytes = std::string("v: \xff\xfe\r\n\0end", 12);
  TwoClones::write(w.b, "api/raw.yaml", bytes);
  TwoClones::sync(w.b, true);
  auto r = TwoClones::sync(w.a, false);
  EXPECT_EQ(r.pulled, (std::vector<std::string>{"api/raw.yaml"}));
  EXPECT_EQ(TwoClones::read(w.a, "api/raw.yaml"), bytes);
}

TEST(GitApply, FilesOutsideTheSyncedSetArriveWhileBothUsersExchangeChanges) {
  TwoClones w;
  // README.md lies outside the synced set, and commit_all pushes it as an ordinary git commit.
  std::ofstream(w.b / "README.md") << "one\n";
  TwoClones::commit_all(w.b, "readme");
  // A pushing sync with no synced changes reports nothing pulled, yet the outside file arrives and
  // HEAD matches the remote.
  auto only_readme = TwoClones::sync(w.a, true);
  EXPECT_TRUE(only_readme.pulled.empty());
  EXPECT_EQ(TwoClones::read(w.a, "README.md"), "one\n");
  EXPECT_EQ(TwoClones::read(w.a, ".gitignore"), ".korvane-sync.json\n");
  EXPECT_EQ(TwoClones::head(w.a), w.remote_head());
  // An empty porcelain status shows that the apply left the index and tracked files exactly as the
  // new HEAD has them.
  EXPECT_EQ(TwoClones::tracked_changes(w.a), "");
  auto state = manifest::LocalState::load(w.a);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->synced_at);

  std::ofstream(w.b / "README.md") << "two\n";
  std::filesystem::create_directories(w.b / "docs");
  std::ofstream(w.b / "docs/x.md") << "x\n";
  // Bob also rewrites .gitignore, and Ann's copy must take the remote version in full.
  std::ofstream(w.b / ".gitignore") << ".korvane-sync.json\nbuild/\n";
  TwoClones::commit_all(w.b, "docs");
  TwoClones::write(w.a, "api/get.yaml", "v: ann\n");
  // Outside changes come in while Ann's synced edit goes out, all in the same apply.
  auto both = TwoClones::sync(w.a, true);
  EXPECT_EQ(both.pushed, (std::vector<std::string>{"api/get.yaml"}));
  EXPECT_EQ(TwoClones::read(w.a, "README.md"), "two\n");
  EXPECT_EQ(TwoClones::read(w.a, "docs/x.md"), "x\n");
  EXPECT_EQ(TwoClones::read(w.a, ".gitignore"), ".korvane-sync.json\nbuild/\n");
  EXPECT_EQ(TwoClones::head(w.a), w.remote_head());
  EXPECT_EQ(TwoClones::tracked_changes(w.a), "");

  // And back the other way, the teammate's side through the apply as well.
  std::ofstream(w.a / "README.md") << "three\n";
  // Ann's own plain-git commit is pushed by commit_all, and her sync then pushes the synced file
  // on top of it.
  TwoClones::commit_all(w.a, "readme3");
  TwoClones::write(w.a, "api/new.yaml", "n: 1\n");
  TwoClones::sync(w.a, true);
  auto pulled = TwoClones::sync(w.b, true);
  EXPECT_EQ(pulled.pulled, (std::vector<std::string>{"api/get.yaml", "api/new.yaml"}));
  EXPECT_EQ(TwoClones::read(w.b, "README.md"), "three\n");
  EXPECT_EQ(TwoClones::head(w.b), w.remote_head());
  EXPECT_EQ(TwoClones::tracked_changes(w.b), "");
  // After both directions have been exchanged, a new preview of Ann's clone is empty in all three
  // lists.
  auto level = preview(w.a);
  ASSERT_TRUE(level);
  EXPECT_TRUE(level->incoming.empty() && level->outgoing.empty() && level->conflicts.empty());
}

TEST(GitApply, ALocallyChangedOutsideFileKeepsItsBytes) {
  TwoClones w;
  std::ofstream(w.b / "README.md") << "one\n";
  TwoClones::commit_all(w.b, "readme");
  // Ann first takes README "one", so her later edit is a local change to a tracked outside file.
  TwoClones::sync(w.a, false);
  std::ofstream(w.b / "README.md") << "two\n";
  TwoClones::commit_all(w.b, "readme2");
  std::ofstream(w.a / "README.md") << "mine\n";
  // The remote's "two" becomes part of HEAD, but the working copy keeps "mine".
  TwoClones::sync(w.a, false);
  EXPECT_EQ(TwoClones::read(w.a, "README.md"), "mine\n");
  EXPECT_EQ(TwoClones::head(w.a), w.remote_head());
}

TEST(GitApply, AnUntrackedFileNamedLikeANewRemoteFileKeepsItsBytes) {
  TwoClones w;
  std::ofstream(w.a / "notes.txt") << "local notes\n";
  // secret.txt is ignored locally and notes.txt is merely untracked. Both must keep their local
  // bytes when the remote adds files with the same names.
  std::ofstream(w.a / ".gitignore", std::ios::app) << "secret.txt\n";
  std::ofstream(w.a / "secret.txt") << "local secret\n";
  std::ofstream(w.b / "notes.txt") << "remote notes\n";
  std::ofstream(w.b / "secret.txt") << "remote secret\n";
  TwoClones::commit_all(w.b, "notes");
  TwoClones::sync(w.a, false);
  EXPECT_EQ(TwoClones::read(w.a, "notes.txt"), "local notes\n");
  EXPECT_EQ(TwoClones::read(w.a, "secret.txt"), "local secret\n");
  EXPECT_EQ(TwoClones::head(w.a), w.remote_head());
}

TEST(GitApply, AnOutsideFileIsNeverWrittenThroughALinkedFolder) {
  TwoClones w;
  TempTree elsewhere;
  // docs in Ann's clone is a symlink to another temporary tree. The remote's docs/x.md must not be
  // written through it, and the link itself must survive.
  std::filesystem::create_symlink(elsewhere.root(), w.a / "docs");
  std::filesystem::create_directories(w.b / "docs");
  std::ofstream(w.b / "docs/x.md") << "x\n";
  TwoClones::commit_all(w.b, "docs");
  TwoClones::sync(w.a, false);
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "x.md"));
  EXPECT_TRUE(std::filesystem::is_symlink(w.a / "docs"));
  EXPECT_EQ(TwoClones::head(w.a), w.remote_head());
}

TEST(GitApply, ARepositoryWithoutCommitsTakesTheRemoteFilesExceptItsOwnUntrackedOnes) {
  TwoClones w;
  std::ofstream(w.b / "README.md") << "one\n";
  std::ofstream(w.b / "LICENSE") << "licence\n";
  TwoClones::commit_all(w.b, "docs");
  TempTree t;
  const auto fresh = t / "fresh";
  // fresh has no commits, only an origin remote, and holds README.md as an untracked local file.
  sh("git init -q -b main " + fresh.string() + " && git -C " + fresh.string() + " remote add origin " +
     w.remote.string());
  std::ofstream(fresh / "README.md") << "mine\n";
  auto report = TwoClones::sync(fresh, false);
  // Only synced files are reported as pulled. LICENSE arrives without being listed, and README.md
  // keeps its local bytes.
  EXPECT_EQ(report.pulled, (std::vector<std::string>{"api/collection.yaml", "api/get.yaml"}));
  EXPECT_EQ(TwoClones::head(fresh), w.remote_head());
  EXPECT_EQ(TwoClones::read(fresh, "LICENSE"), "licence\n");
  EXPECT_EQ(TwoClones::read(fresh, "README.md"), "mine\n");
}

// A failure before HEAD moves: the workspace is as before, and the next review and apply finish.
void expect_put_back(TwoClones& w, const std::string& old_head, const std::optional<std::string>& synced_at,
                     const std::expected<SyncReport, AppError>& failed) {
  // The error must carry a detail with the rollback sentence. HEAD, a synced file, an outside
  // file, the absent docs folder, tracked status and synced_at must all match their state before
  // the apply.
  ASSERT_FALSE(failed);
  ASSERT_TRUE(failed.error().detail);
  EXPECT_NE(failed.error().detail->find("nothing was synced: the workspace is as it was before"), std::string::npos)
      << failed.error().debug();
  EXPECT_EQ(TwoClones::head(w.a), old_head);
  EXPECT_EQ(TwoClones::read(w.a, "api/get.yaml"), "v: 1\n");
  EXPECT_EQ(TwoClones::read(w.a, "README.md"), "one\n");
  EXPECT_FALSE(std::filesystem::exists(w.a / "docs"));
  EXPECT_EQ(TwoClones::tracked_changes(w.a), "");
  auto state = manifest::LocalState::load(w.a);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->synced_at, synced_at);
}

// After SetUp, Ann is one sync behind Bob, with changes to synced and outside files pending.
// old_head and synced_at record her state before the failing apply.
struct FailingApply : ::testing::Test {
  TwoClones w;
  std::string old_head;
  std::optional<std::string> synced_at;

  // The teammate changes a synced file, adds one and changes files outside the synced set.
  void SetUp() override {
    std::ofstream(w.b / "README.md") << "one\n";
    TwoClones::commit_all(w.b, "readme");
    // This first sync makes README "one" part of Ann's HEAD, which is the baseline expect_put_back
    // compares against.
    TwoClones::sync(w.a, false);
    TwoClones::write(w.b, "api/get.yaml", "v: 2\n");
    TwoClones::write(w.b, "api/new.yaml", "n: 1\n");
    std::ofstream(w.b / "README.md") << "two\n";
    std::filesystem::create_directories(w.b / "docs");
    std::ofstream(w.b / "docs/x.md") << "x\n";
    TwoClones::commit_all(w.b, "more");
    old_head = TwoClones::head(w.a);
    // load's result is dereferenced directly, on the premise that the sync above left a state file
    // behind.
    synced_at = manifest::LocalState::load(w.a)->synced_at;
  }
  // With the obstacle removed, a normal sync must complete everything the failed one would have
  // done, including outside files and a clean index.
  void expect_level() {
    auto report = TwoClones::sync(w.a, true);
    EXPECT_EQ(report.pulled, (std::vector<std::string>{"api/get.yaml", "api/new.yaml"}));
    EXPECT_EQ(TwoClones::read(w.a, "api/get.yaml"), "v: 2\n");
    EXPECT_EQ(TwoClones::read(w.a, "README.md"), "two\n");
    EXPECT_EQ(TwoClones::read(w.a, "docs/x.md"), "x\n");
    EXPECT_EQ(TwoClones::head(w.a), w.remote_head());
    EXPECT_EQ(TwoClones::tracked_changes(w.a), "");
  }
};

TEST_F(FailingApply, WhenHeadCannotMoveTheWorkspaceIsPutBack) {
  // git holds this lock while it moves the branch; one left behind makes the move fail.
  const auto lock = w.a / ".git/refs/heads/main.lock";
  // An empty file is enough to act as the leftover lock.
  std::ofstream(lock) << "";
  auto p = preview(w.a);
  ASSERT_TRUE(p);
  auto failed = apply(w.a, *p, ApplyRequest{true, {}, {}});
  expect_put_back(w, old_head, synced_at, failed);
  EXPECT_EQ(failed.error().message, "git update-ref failed");
  std::filesystem::remove(lock);
  expect_level();
}

TEST_F(FailingApply, WhenAPulledFileCannotBeWrittenTheWorkspaceIsPutBack) {
  // A folder where the new synced file must go; it holds no file, so the review does not see it.
  std::filesystem::create_directories(w.a / "api/new.yaml");
  auto p = preview(w.a);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->incoming.size(), 2u);
  auto failed = apply(w.a, *p, ApplyRequest{true, {}, {}});
  expect_put_back(w, old_head, synced_at, failed);
  // The failure comes from writing the file, so the code is io_error rather than a git code.
  EXPECT_EQ(failed.error().code, "io_error");
  std::filesystem::remove(w.a / "api/new.yaml");
  expect_level();
}

// inspect accepts only a repository whose top level is the workspace itself, so a subfolder of
// another repository is refused. A repository without an origin remote fails with its own message.
TEST(GitInspect, OnlyTheWorkspaceRootsOwnRepository) {
  TempTree t;
  sh("git init -q " + t.root().string());
  t.mkdir("ws");
  auto r = inspect(Git(t / "ws"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::new_("sync_not_configured", "this workspace is not a git repository"));
  auto no_origin = inspect(Git(t.root()));
  ASSERT_FALSE(no_origin);
  EXPECT_EQ(no_origin.error().message, "no 'origin' remote configured");
}

}  // namespace
}  // namespace korvane::remote::git
