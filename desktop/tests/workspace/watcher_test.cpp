/*
 * Tests the debounced watch loop on its own and, through dispatched commands, the watch kept on
 * the open collection. The Loop helper feeds paths into a collection channel and logs each
 * per-change callback and each reload callback with its time, so tests can check order and delay.
 * The CollectionWatch tests write files into a fixture workspace and wait for "collection:changed"
 * events that the watcher thread delivers to the fixture's EventLog. Timing checks use wide
 * bounds, because the loop's own delays are not visible here.
 */
#include "watch_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "workspace_fixture.hpp"

namespace korvane::desktop {
namespace {

using testing::Workspace;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs watch_loop on its own thread, recording when each change and each reload happened.
struct Loop {
  // Guards log, which the loop thread appends to while the test thread is sending.
  std::mutex mutex;
  std::vector<std::pair<std::string, Clock::time_point>> log;  // path, or "reload"
  // Optional so that finish can destroy the only sender, which closes the channel and lets
  // watch_loop return.
  std::optional<watcher::CollectionEventSender> sender;
  std::thread thread;

  Loop() {
    auto [tx, rx] = watcher::collection_channel();
    sender.emplace(std::move(tx));
    // The receiver is moved into the thread. `this` is captured, so the Loop must stay alive until
    // finish joins the thread.
    thread = std::thread([this, rx = std::move(rx)]() mutable {
      watch_loop(
          rx,
          [&](const watcher::CollectionEvent& e) {
            std::lock_guard lock(mutex);
            log.emplace_back(e.path.string(), Clock::now());
          },
          [&] {
            std::lock_guard lock(mutex);
            log.emplace_back("reload", Clock::now());
          });
    });
  }
  void send(const std::string& path) { sender->send({path}); }
  // Closes the channel and waits for the loop to end.
  std::vector<std::pair<std::string, Clock::time_point>> finish() {
    // The log is read without the lock only because join has already ended the only writer.
    sender.reset();
    thread.join();
    return log;
  }
};

std::vector<std::string> names(const std::vector<std::pair<std::string, Clock::time_point>>& log) {
  std::vector<std::string> out;
  for (const auto& [n, t] : log) out.push_back(n);
  return out;
}

// Ten sends 50 ms apart, then 400 ms of quiet. A 50 ms gap never triggers a reload, so only the
// final quiet period produces one.
TEST(WatchLoop, ABurstWithShortGapsGivesOneReloadAfterItsLastChange) {
  Loop loop;
  Clock::time_point last;
  for (int i = 0; i < 10; ++i) {
    loop.send("/c/" + std::to_string(i) + ".yaml");
    last = Clock::now();
    std::this_thread::sleep_for(milliseconds(50));
  }
  std::this_thread::sleep_for(milliseconds(400));
  const auto log = loop.finish();
  std::vector<std::string> want;
  for (int i = 0; i < 10; ++i) want.push_back("/c/" + std::to_string(i) + ".yaml");
  want.push_back("reload");
  ASSERT_EQ(names(log), want);
  // The reload waits at least 150 ms after the last send, and the 1000 ms bound keeps the test
  // from passing on a stalled loop.
  EXPECT_GE(log.back().second - last, milliseconds(150));
  EXPECT_LT(log.back().second - last, milliseconds(1000));
}

// A 400 ms gap is longer than the quiet period, so each change is followed by its own reload.
TEST(WatchLoop, ChangesFarApartGiveOneReloadEach) {
  Loop loop;
  loop.send("/c/a.yaml");
  std::this_thread::sleep_for(milliseconds(400));
  loop.send("/c/a.yaml");  // repeated paths are passed on, not merged
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(names(loop.finish()), (std::vector<std::string>{"/c/a.yaml", "reload", "/c/a.yaml", "reload"}));
}

// The channel is closed right after the send, well inside the quiet period, yet the reload still
// runs before the loop ends.
TEST(WatchLoop, AClosedChannelStillGetsThePendingReload) {
  Loop loop;
  loop.send("/c/a.yaml");
  EXPECT_EQ(names(loop.finish()), (std::vector<std::string>{"/c/a.yaml", "reload"}));
}

bool has(const std::vector<std::string>& paths, const std::string& p) {
  return std::find(paths.begin(), paths.end(), p) != paths.end();
}

// Both a write from outside and a save by request_save appear as absolute paths below the opened
// root.
TEST(CollectionWatch, AFileWrittenOnDiskReachesThePage) {
  Workspace w;
  const fs::path root = w.collection("c");
  ASSERT_TRUE(w.call("collection_open", {{"root", root.string()}}).ok);
  w.folders.tree.write("c/new/req.yaml", testing::request_yaml("r"));
  const std::string file = (root / "new/req.yaml").string();
  EXPECT_TRUE(w.app.wait_changed([&](const auto& p) { return has(p, file); })) << ::testing::PrintToString(w.app.changed());
  // A command's own save is reported as well.
  ASSERT_TRUE(w.call("request_save", {{"root", root.string()},
                                      {"requestPath", "saved.yaml"},
                                      {"request", {{"name", "s"}, {"method", "GET"}, {"url", "http://x"}}}})
                  .ok);
  EXPECT_TRUE(w.app.wait_changed([&](const auto& p) { return has(p, (root / "saved.yaml").string()); }));
  // No path outside the root and no non-yaml name is reported.
  for (const auto& p : w.app.changed()) EXPECT_TRUE(p.starts_with(root.string() + "/")) << p;
  for (const auto& p : w.app.changed()) EXPECT_TRUE(p.ends_with(".yaml")) << p;
}

// A failed collection_open leaves the old watch in place. A successful open of another collection
// stops events from the first one.
TEST(CollectionWatch, OpeningAnotherCollectionReplacesTheWatch) {
  Workspace w;
  const fs::path a = w.collection("a", "A");
  const fs::path b = w.collection("b", "B");
  ASSERT_TRUE(w.call("collection_open", {{"root", a.string()}}).ok);
  // A failed open keeps the watch of A.
  w.folders.tree.mkdir("not-one");
  ASSERT_FALSE(w.call("collection_open", {{"root", w.canonical("not-one")}}).ok);
  w.folders.tree.write("a/one.yaml", testing::request_yaml("1"));
  ASSERT_TRUE(w.app.wait_changed([&](const auto& p) { return has(p, (a / "one.yaml").string()); }));

  ASSERT_TRUE(w.call("collection_open", {{"root", b.string()}}).ok);
  w.folders.tree.write("a/two.yaml", testing::request_yaml("2"));
  w.folders.tree.write("b/three.yaml", testing::request_yaml("3"));
  ASSERT_TRUE(w.app.wait_changed([&](const auto& p) { return has(p, (b / "three.yaml").string()); }));
  // Gives any late event for a/two.yaml time to arrive before its absence is checked.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(has(w.app.changed(), (a / "two.yaml").string()));
}

// Opening the same root twice must not add a second watch. A write to a temporary name followed by
// a rename yields exactly one event for the final name.
TEST(CollectionWatch, ReopeningTheWatchedFolderNeverDoublesEvents) {
  Workspace w;
  const fs::path a = w.collection("a");
  ASSERT_TRUE(w.call("collection_open", {{"root", a.string()}}).ok);
  ASSERT_TRUE(w.call("collection_open", {{"root", a.string()}}).ok);
  const std::string file = (a / "x.yaml").string();
  // One complete write through a temporary file: one notification for the yaml name.
  w.folders.tree.write("a/.x.tmp", testing::request_yaml("x"));
  fs::rename(w.tree("a/.x.tmp"), a / "x.yaml");
  ASSERT_TRUE(w.app.wait_changed([&](const auto& p) { return has(p, file); }));
  // Extra time for a duplicate event to show up before the count is taken.
  std::this_thread::sleep_for(milliseconds(200));
  const auto seen = w.app.changed();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), file), 1) << ::testing::PrintToString(seen);
}

TEST(CollectionWatch, ThreadsEndWhenTheWatchIsDropped) {
  Workspace w;
  const fs::path a = w.collection("a");
  ASSERT_TRUE(w.call("collection_open", {{"root", a.string()}}).ok);
  ASSERT_TRUE(w.call("collection_open", {{"root", a.string()}}).ok);
  ASSERT_TRUE(w.call("collection_delete", {{"root", a.string()}}).ok);
  // Watch threads stop asynchronously, so the count is polled every 10 ms for up to 3 s.
  const auto deadline = Clock::now() + milliseconds(3000);
  while (w.state->watch_threads.running() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(w.state->watch_threads.running(), 0);
}

}  // namespace
}  // namespace korvane::desktop
