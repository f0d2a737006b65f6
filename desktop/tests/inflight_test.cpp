/*
 * Tests the per-id cancel table, the runners built on it, and the kept worker threads behind
 * spawn_detached. A send registers an id and gets a CancelReceiver. cancel signals that receiver
 * only while it is still racing, leave takes it out of the race, and forget removes the id only
 * when the entry still belongs to the given receiver. cancellable and blocking_with_timeout turn a
 * signal, a crash or a time-out into AppError values.
 */
#include "inflight.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <pthread.h>
#include <thread>

#include <gtest/gtest.h>

#include "blocking.hpp"

namespace korvane::desktop {
namespace {

using namespace std::chrono_literals;

// cancel is true only for a registered receiver that has not been cancelled and has not left. An
// unknown id, a second cancel and a receiver after leave all give false.
TEST(Inflight, CancelAnswersWhetherTheSendWasStillRacing) {
  Inflight table;
  EXPECT_FALSE(table.cancel("never"));
  CancelReceiver a = table.register_("a");
  EXPECT_FALSE(a.done());
  EXPECT_TRUE(table.cancel("a"));
  EXPECT_TRUE(a.done());
  EXPECT_FALSE(table.cancel("a"));

  // A send that has left the race but not yet removed its id.
  CancelReceiver b = table.register_("b");
  b.leave();
  EXPECT_FALSE(table.cancel("b"));
  EXPECT_FALSE(table.cancel("b"));
}

// Registering an id again signals the earlier receiver. forget compares receivers, so the first
// send's forget leaves the second entry cancellable.
TEST(Inflight, ASecondRegistrationEndsTheFirstAndForgetRemovesOnlyItsOwnEntry) {
  Inflight table;
  CancelReceiver first = table.register_("id");
  CancelReceiver second = table.register_("id");
  EXPECT_TRUE(first.done());
  EXPECT_FALSE(second.done());
  // The first send ends and removes "its" id: the later send's entry stays.
  first.leave();
  table.forget("id", first);
  EXPECT_FALSE(second.done());
  EXPECT_TRUE(table.cancel("id"));
  EXPECT_TRUE(second.done());

  // With its own receiver, forget does remove the entry, so the later cancel finds nothing.
  CancelReceiver third = table.register_("id");
  third.leave();
  table.forget("id", third);
  EXPECT_FALSE(table.cancel("id"));
}

TEST(Inflight, OtherIdsAreUntouched) {
  Inflight table;
  CancelReceiver a = table.register_("a");
  CancelReceiver b = table.register_("b");
  EXPECT_TRUE(table.cancel("a"));
  EXPECT_FALSE(b.done());
}

TEST(BlockingWithTimeout, AnswersTheValueACrashOrATimeOut) {
  auto value = blocking_with_timeout<int>(1s, "pre-request", [] { return 7; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);

  // A thrown exception becomes internal_error, with the label in the message and the exception's
  // text in detail.
  auto crash = blocking_with_timeout<int>(1s, "post-response", []() -> int { throw std::runtime_error("boom"); });
  ASSERT_FALSE(crash);
  EXPECT_EQ(crash.error().code, "internal_error");
  EXPECT_EQ(crash.error().message, "post-response script crashed");
  ASSERT_TRUE(crash.error().detail);
  EXPECT_NE(crash.error().detail->find("boom"), std::string::npos);

  // The flag is held through a shared_ptr because the work outlives this call. With a 1 s limit
  // and 1500 ms of sleep, the runner must give up in under 1400 ms, and the work never gets to set
  // the flag.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  const auto start = std::chrono::steady_clock::now();
  auto slow = blocking_with_timeout<int>(1s, "pre-request", [finished] {
    std::this_thread::sleep_for(1500ms);
    *finished = true;
    return 1;
  });
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), AppError::new_("script_error", "pre-request: script timed out after 1 s"));
  EXPECT_LT(waited, 1400ms);
  EXPECT_FALSE(*finished);  // left running, its result dropped
}

TEST(Cancellable, TheSignalEndsThePipelineAtOnce) {
  Inflight table;
  CancelReceiver receiver = table.register_("s");
  // The cancel comes after 50 ms. The work polls its token every 20 ms for up to 100 rounds, 2 s
  // in all, so an answer in under 1 s shows that cancellable returned on the signal rather than
  // waiting for the work.
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(table.cancel("s"));
  });
  auto token_seen = std::make_shared<std::atomic<bool>>(false);
  const auto start = std::chrono::steady_clock::now();
  auto got = cancellable<int>(receiver, [token_seen](const protocol::CancelToken& token) -> std::expected<int, AppError> {
    for (int i = 0; i < 100 && !token.cancelled(); ++i) std::this_thread::sleep_for(20ms);
    *token_seen = token.cancelled();
    return 1;
  });
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError::new_("cancelled", "request cancelled"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  CancelReceiver plain = table.register_("t");
  auto done = cancellable<int>(plain, [](const protocol::CancelToken&) -> std::expected<int, AppError> { return 5; });
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, 5);
}

// The signal is given before the work starts, and the cancelled error wins even though the work
// returns 5.
TEST(Cancellable, ASignalAlreadyGivenWinsOverAFinishedPipeline) {
  Inflight table;
  CancelReceiver receiver = table.register_("s");
  EXPECT_TRUE(table.cancel("s"));
  auto got = cancellable<int>(receiver, [](const protocol::CancelToken&) -> std::expected<int, AppError> { return 5; });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "cancelled");
}

}  // namespace
}  // namespace korvane::desktop

namespace korvane::desktop {
namespace {

// Work runs on kept threads: one after another they reuse a thread, and work that arrives while
// every kept thread is busy still starts at once on a new one.
TEST(BlockingThreads, AreKeptForReuseAndNeverMakeWorkWait) {
  // Runs one task through spawn_detached and blocks on the future until that task reports the id
  // of the thread it ran on.
  const auto thread_of = [] {
    std::promise<std::thread::id> id;
    auto got = id.get_future();
    EXPECT_TRUE(spawn_detached([&] { id.set_value(std::this_thread::get_id()); }));
    return got.get();
  };
  std::set<std::thread::id> threads;
  // Fifty tasks run one after another and land on a small set of threads, because a kept thread
  // takes the next task.
  for (int i = 0; i < 50; ++i) {
    threads.insert(thread_of());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let it go back to waiting
  }
  // Earlier tests may have left a few threads waiting, each of which may be picked.
  EXPECT_LE(threads.size(), 17u);

  // Twenty tasks all block on one shared future. If new work waited for a free kept thread,
  // started would stop short of 20 and the loop below would run to its 5 s deadline.
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(spawn_detached([&, released] {
      ++started;
      released.wait();
    }));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (started < 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(started.load(), 20);
  // Releasing the future lets every blocked task end, and their threads go back to waiting.
  release.set_value();
}

// The stack is the large one whether a thread is new or kept.
TEST(BlockingThreads, GiveEveryWorkALargeStack) {
  // The first round may run on a fresh thread and the second on a kept one. pthread_getattr_np
  // reports the running thread's stack size, which must be at least 8 × 1024 × 1024 = 8388608
  // bytes.
  for (int round = 0; round < 2; ++round) {
    std::promise<size_t> size;
    auto got = size.get_future();
    ASSERT_TRUE(spawn_detached([&] {
      pthread_attr_t attr;
      size_t bytes = 0;
      pthread_getattr_np(pthread_self(), &attr);
      pthread_attr_getstacksize(&attr, &bytes);
      pthread_attr_destroy(&attr);
      size.set_value(bytes);
    }));
    EXPECT_GE(got.get(), 8u * 1024 * 1024);
  }
}

}  // namespace
}  // namespace korvane::desktop
