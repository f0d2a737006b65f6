#include "watcher.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <vector>

#include "support/temp_tree.hpp"

namespace korvane::watcher {
namespace {

using korvane::testing::TempTree;
using namespace std::chrono_literals;

// Every event up to and including the first one for `until`; fails the test after 5 s without it.
std::vector<std::filesystem::path> events_until(CollectionEventReceiver& rx, const std::filesystem::path& until) {
  std::vector<std::filesystem::path> seen;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = rx.recv_for(100ms);
    if (auto* ev = std::get_if<CollectionEvent>(&got)) {
      seen.push_back(ev->path);
      if (ev->path == until) return seen;
    } else if (std::holds_alternative<Closed>(got)) {
      break;
    }
  }
  ADD_FAILURE() << "no event for " << until;
  return seen;
}

bool contains(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& p) {
  return std::find(paths.begin(), paths.end(), p) != paths.end();
}

// Every event until each of `wanted` has been seen; fails the test after 10 s without them.
std::vector<std::filesystem::path> events_until_all(CollectionEventReceiver& rx,
                                                    std::set<std::filesystem::path> wanted) {
  std::vector<std::filesystem::path> seen;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!wanted.empty() && std::chrono::steady_clock::now() < deadline) {
    auto got = rx.recv_for(100ms);
    if (auto* ev = std::get_if<CollectionEvent>(&got)) {
      seen.push_back(ev->path);
      wanted.erase(ev->path);
    } else if (std::holds_alternative<Closed>(got)) {
      break;
    }
  }
  for (const auto& missing : wanted) ADD_FAILURE() << "no event for " << missing;
  return seen;
}

// The kernel's limit of queued notifications per watch instance.
long max_queued_events() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  long n = 0;
  in >> n;
  return n;
}

TEST(CollectionWatcher, ReportsYamlFilesOnly) {
  TempTree tree;
  tree.mkdir("a/b");
  auto [tx, rx] = collection_channel();
  auto watcher = CollectionWatcher::watch(tree.root(), std::move(tx));
  ASSERT_TRUE(watcher) << watcher.error().debug();

  tree.write("a/readme.md", "x");
  tree.write("x.YAML", "x");
  tree.write("a/b/new.yaml", "name: x\n");
  const auto seen = events_until(rx, tree / "a/b/new.yaml");
  EXPECT_FALSE(contains(seen, tree / "a/readme.md"));
  EXPECT_FALSE(contains(seen, tree / "x.YAML"));
}

TEST(CollectionWatcher, ReportsRemovalsAndMoves) {
  TempTree tree;
  tree.write("users.yaml", "name: u\n");
  tree.write("old.yaml", "name: o\n");
  auto [tx, rx] = collection_channel();
  auto watcher = CollectionWatcher::watch(tree.root(), std::move(tx));
  ASSERT_TRUE(watcher);

  std::filesystem::remove(tree / "users.yaml");
  events_until(rx, tree / "users.yaml");
  std::filesystem::rename(tree / "old.yaml", tree / "new.yaml");
  const auto seen = events_until(rx, tree / "new.yaml");
  EXPECT_TRUE(contains(seen, tree / "old.yaml"));
}

TEST(CollectionWatcher, WatchesFoldersCreatedLater) {
  TempTree tree;
  auto [tx, rx] = collection_channel();
  auto watcher = CollectionWatcher::watch(tree.root(), std::move(tx));
  ASSERT_TRUE(watcher);

  // Written at once, possibly before the new folders are watched.
  tree.write("new/deeper/first.yaml", "name: a\n");
  events_until(rx, tree / "new/deeper/first.yaml");
  // Written well after the folders appeared.
  std::this_thread::sleep_for(50ms);
  tree.write("new/deeper/second.yaml", "name: b\n");
  events_until(rx, tree / "new/deeper/second.yaml");

  // A folder moved in from outside is watched with what it holds.
  TempTree outside;
  outside.write("moved/inner.yaml", "name: c\n");
  std::filesystem::rename(outside / "moved", tree / "moved");
  events_until(rx, tree / "moved/inner.yaml");
  tree.write("moved/later.yaml", "name: d\n");
  events_until(rx, tree / "moved/later.yaml");

  // A renamed folder reports under its new name.
  std::filesystem::rename(tree / "moved", tree / "renamed");
  tree.write("renamed/again.yaml", "name: e\n");
  events_until(rx, tree / "renamed/again.yaml");
}

TEST(CollectionWatcher, FolderMovedOutReportsWhatItHeld) {
  TempTree tree;
  tree.write("gone/a.yaml", "name: a\n");
  tree.write("gone/deep/b.yaml", "name: b\n");
  tree.write("gone/readme.md", "x");
  auto [tx, rx] = collection_channel();
  auto watcher = CollectionWatcher::watch(tree.root(), std::move(tx));
  ASSERT_TRUE(watcher);
  // A file that appeared during the watch counts as well.
  tree.write("gone/deep/c.yaml", "name: c\n");
  // Every event of that write comes before the first one of the next file.
  tree.write("first.yaml", "name: f\n");
  events_until(rx, tree / "first.yaml");

  TempTree outside;
  std::filesystem::rename(tree / "gone", outside / "gone");
  const auto seen =
      events_until_all(rx, {tree / "gone/a.yaml", tree / "gone/deep/b.yaml", tree / "gone/deep/c.yaml"});
  EXPECT_FALSE(contains(seen, tree / "gone/readme.md"));

  // Its watches went with it: changes out there are not the collection's.
  outside.write("gone/deep/later.yaml", "name: l\n");
  tree.write("marker.yaml", "name: m\n");
  const auto after = events_until(rx, tree / "marker.yaml");
  EXPECT_FALSE(contains(after, tree / "gone/deep/later.yaml"));
}

TEST(CollectionWatcher, FolderRemovedReportsWhatItHeld) {
  TempTree tree;
  tree.write("gone/a.yaml", "name: a\n");
  tree.write("gone/deep/b.yaml", "name: b\n");
  auto [tx, rx] = collection_channel();
  auto watcher = CollectionWatcher::watch(tree.root(), std::move(tx));
  ASSERT_TRUE(watcher);
  std::filesystem::remove_all(tree / "gone");
  events_until_all(rx, {tree / "gone/a.yaml", tree / "gone/deep/b.yaml"});
}

TEST(CollectionWatcher, OverflowRescansTheTree) {
  const long limit = max_queued_events();
  if (limit <= 0 || limit > (1L << 20)) GTEST_SKIP() << "inotify queue limit " << limit;
  TempTree tree;
  tree.write("kept.yaml", "name: k\n");
  tree.write("old/x.yaml", "name: x\n");
  tree.write("noise/a.txt", "");
  tree.write("noise/b.txt", "");
  auto [tx, rx] = collection_channel();
  auto watcher = CollectionWatcher::watch(tree.root(), std::move(tx));
  ASSERT_TRUE(watcher);

  // With the reader held off, a burst past the queue's limit makes the kernel drop what follows.
  internal::pause_for_tests(*watcher);
  const int a = ::open((tree / "noise/a.txt").c_str(), O_WRONLY | O_CLOEXEC);
  const int b = ::open((tree / "noise/b.txt").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Alternating files, since the kernel merges an event identical to the one queued last.
  for (long i = 0; i <= limit; ++i) {
    ASSERT_EQ(::pwrite(i % 2 ? b : a, "x", 1, 0), 1);
  }
  ::close(a);
  ::close(b);
  tree.write("made/inside.yaml", "name: i\n");
  std::filesystem::remove_all(tree / "old");
  internal::resume_for_tests(*watcher);

  // Every file the tree holds is reported, and what went meanwhile.
  events_until_all(rx, {tree / "made/inside.yaml", tree / "kept.yaml", tree / "old/x.yaml"});
  // The folder created during the burst is watched from now on.
  tree.write("made/later.yaml", "name: l\n");
  events_until(rx, tree / "made/later.yaml");
}

TEST(CollectionWatcher, SurvivesLinkLoops) {
  TempTree tree;
  tree.mkdir("a");
  std::filesystem::create_directory_symlink(tree.root(), tree / "a/loop");
  auto [tx, rx] = collection_channel();
  auto watcher = CollectionWatcher::watch(tree.root(), std::move(tx));
  ASSERT_TRUE(watcher);
  tree.write("a/x.yaml", "name: x\n");
  events_until(rx, tree / "a/x.yaml");
}

TEST(CollectionWatcher, RefusesMissingFolder) {
  TempTree tree;
  auto [tx, rx] = collection_channel();
  const auto missing = tree / "nope";
  auto watcher = CollectionWatcher::watch(missing, std::move(tx));
  ASSERT_FALSE(watcher);
  EXPECT_EQ(watcher.error().code, "watch_error");
  EXPECT_EQ(watcher.error().message, "cannot watch " + missing.string());
  EXPECT_EQ(watcher.error().detail, "No such file or directory (os error 2)");
  // Nothing keeps running: the sending end went with the failed watch.
  EXPECT_TRUE(std::holds_alternative<Closed>(rx.recv_for(1s)));
}

TEST(CollectionWatcher, DroppingClosesTheChannel) {
  TempTree tree;
  auto [tx, rx] = collection_channel();
  {
    auto watcher = CollectionWatcher::watch(tree.root(), std::move(tx));
    ASSERT_TRUE(watcher);
    tree.write("before.yaml", "name: x\n");
    events_until(rx, tree / "before.yaml");
  }
  tree.write("after.yaml", "name: y\n");
  // Events queued before the drop may still be read; nothing about after.yaml, then closed.
  while (true) {
    auto got = rx.recv_for(2s);
    ASSERT_FALSE(std::holds_alternative<Timeout>(got));
    if (std::holds_alternative<Closed>(got)) break;
    EXPECT_NE(std::get<CollectionEvent>(got).path, tree / "after.yaml");
  }
}

TEST(CollectionChannel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = collection_channel();
  EXPECT_TRUE(tx.send({"/a.yaml"}));
  EXPECT_EQ(rx.try_recv(), CollectionEvent{"/a.yaml"});
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send({"/b.yaml"}));
}

TEST(CollectionChannel, ClosesWhenTheLastSenderGoes) {
  auto [tx, rx] = collection_channel();
  auto copy = tx;
  { auto gone = std::move(tx); }
  EXPECT_TRUE(std::holds_alternative<Timeout>(rx.recv_for(10ms)));
  copy.send({"/x.yaml"});
  { auto gone = std::move(copy); }
  EXPECT_EQ(rx.recv(), CollectionEvent{"/x.yaml"});
  EXPECT_EQ(rx.recv(), std::nullopt);
}

}  // namespace
}  // namespace korvane::watcher
