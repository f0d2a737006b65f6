#include "model/load_cache.hpp"

#include <time.h>

#include <atomic>
#include <list>
#include <mutex>
#include <utility>

namespace korvane::model::load_cache {

namespace {

// Collections kept: the open one, plus a few that mock servers or other windows load.
constexpr std::size_t kMaxCollections = 4;

// Coarser than any local file system's timestamps and the kernel's coarse clock, and covering FAT's
// two-second times: a file changed this recently is read again on every load.
constexpr std::int64_t kTickNs = 2'000'000'000;
std::atomic<std::int64_t> tick_ns{kTickNs};

struct Cache {
  std::mutex lock;
  // Most recently used first.
  std::list<std::pair<std::string, std::shared_ptr<const Snapshot>>> collections;
};

Cache& cache() {
  static Cache c;
  return c;
}

std::atomic<std::uint64_t> reused_count{0};
std::atomic<std::uint64_t> read_count{0};

std::int64_t ns_of(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

std::int64_t now_ns() {
  struct timespec t;
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

bool is_racy(const FileIdentity& identity, std::int64_t read_at_ns) {
  const std::int64_t edge = read_at_ns - tick_ns.load(std::memory_order_relaxed);
  return identity.modified_ns >= edge || identity.changed_ns >= edge;
}

std::shared_ptr<const Snapshot> snapshot(const std::string& root_key) {
  auto& c = cache();
  std::lock_guard guard(c.lock);
  for (auto it = c.collections.begin(); it != c.collections.end(); ++it) {
    if (it->first != root_key) continue;
    c.collections.splice(c.collections.begin(), c.collections, it);
    return c.collections.front().second;
  }
  return nullptr;
}

void store(const std::string& root_key, std::shared_ptr<const Snapshot> entries) {
  auto& c = cache();
  std::shared_ptr<const Snapshot> dropped;  // released outside the lock
  std::lock_guard guard(c.lock);
  for (auto it = c.collections.begin(); it != c.collections.end(); ++it) {
    if (it->first != root_key) continue;
    dropped = std::move(it->second);
    c.collections.erase(it);
    break;
  }
  c.collections.emplace_front(root_key, std::move(entries));
  if (c.collections.size() > kMaxCollections) c.collections.pop_back();
}

void set_tick_for_tests(std::int64_t tick) { tick_ns = tick; }

void clear() {
  auto& c = cache();
  {
    std::lock_guard guard(c.lock);
    c.collections.clear();
  }
  reused_count = 0;
  read_count = 0;
}

Counts counts() { return Counts{reused_count.load(), read_count.load()}; }

void count(std::uint64_t reused, std::uint64_t read) {
  reused_count.fetch_add(reused, std::memory_order_relaxed);
  read_count.fetch_add(read, std::memory_order_relaxed);
}

}  // namespace korvane::model::load_cache
