#include "blocking.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace korvane::desktop {
namespace {

constexpr size_t kStack = 8u * 1024 * 1024;
// Threads kept waiting for work; more run while work needs them (a timed-out script phase keeps
// its thread until it ends), and an idle one ends after a minute without work.
constexpr size_t kMaxIdle = 16;
constexpr auto kIdleLife = std::chrono::seconds(60);

// Threads with stacks large enough for script engines, started once and kept, so that a send
// does not pay for new threads.
class Pool {
 public:
  std::expected<void, std::string> submit(std::function<void()> work) {
    {
      std::lock_guard lk(mutex_);
      if (waiting_ > queue_.size()) {
        queue_.push_back(std::move(work));
        wake_.notify_one();
        return {};
      }
    }
    return start(std::move(work));
  }

 private:
  struct Start {
    Pool* pool;
    std::function<void()> first;
  };

  std::expected<void, std::string> start(std::function<void()> first) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* boxed = new Start{this, std::move(first)};
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &Pool::main, boxed);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      delete boxed;
      return std::unexpected(os_error_text(rc));
    }
    return {};
  }

  static void* main(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    Pool& pool = *start->pool;
    std::function<void()> work = std::move(start->first);
    start.reset();
    for (;;) {
      work();
      work = nullptr;
      std::unique_lock lk(pool.mutex_);
      if (pool.waiting_ >= kMaxIdle) return nullptr;
      ++pool.waiting_;
      const bool got = pool.wake_.wait_for(lk, kIdleLife, [&] { return !pool.queue_.empty(); });
      --pool.waiting_;
      if (!got) return nullptr;
      work = std::move(pool.queue_.front());
      pool.queue_.pop_front();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  size_t waiting_ = 0;
};

// Never destroyed: kept threads may still wait on it while the process ends.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

std::expected<void, std::string> spawn_detached(std::function<void()> work) { return pool().submit(std::move(work)); }

}  // namespace korvane::desktop
