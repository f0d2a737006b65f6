#include "model/load_cache.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <vector>
#include <cerrno>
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

std::atomic<bool> watching{true};
std::atomic<std::size_t> watch_limit{SIZE_MAX};

// Every change to a folder's entries and to its files' contents, names and attributes, and the
// folder's own removal or move. Links are never followed: a load that meets one does not watch.
constexpr std::uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                     IN_DONT_FOLLOW;

// A file's own changes, whichever name they were made through (its folder sees those made
// through its name there).
constexpr std::uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                    IN_DONT_FOLLOW;

struct Kept {
  std::string key;
  Cached cached;
};

struct Cache {
  std::mutex lock;
  // Most recently used first.
  std::list<Kept> collections;
};

Cache& cache() {
  static Cache c;
  return c;
}

std::atomic<std::uint64_t> reused_count{0};
std::atomic<std::uint64_t> read_count{0};
std::atomic<std::uint64_t> quiet_count{0};

std::int64_t ns_of(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Local file systems whose every change goes through this kernel's inotify. Network and
// FUSE file systems change behind its back, and overlays when their lower layers change.
bool watchable_file_system(const std::string& root_key) {
  struct statfs fs;
  if (::statfs(root_key.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// A count of the mount-table changes seen so far, or nothing when they cannot be seen. The mount
// table is pollable: a mount or unmount since the last poll shows as a priority event.
std::optional<std::uint64_t> mount_generation() {
  static std::mutex lock;
  static int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  static std::uint64_t generation = 0;
  if (fd < 0) return std::nullopt;
  std::lock_guard guard(lock);
  struct pollfd p{fd, POLLPRI, 0};
  const int n = ::poll(&p, 1, 0);
  if (n < 0) return std::nullopt;
  if (n > 0 && (p.revents & (POLLPRI | POLLERR))) ++generation;
  return generation;
}

// Closing an inotify instance that holds watches waits for the kernel to retire them (milliseconds),
// so dropped instances are closed on a thread of their own, never on a command's.
class Closer {
 public:
  void close_later(int fd) {
    {
      std::lock_guard guard(lock_);
      if (!started_) {
        try {
          std::thread([this] { run(); }).detach();
          started_ = true;
        } catch (const std::system_error&) {
        }
      }
      if (started_) {
        fds_.push_back(fd);
        wake_.notify_one();
        return;
      }
    }
    ::close(fd);
  }

 private:
  void run() {
    std::unique_lock guard(lock_);
    while (true) {
      wake_.wait(guard, [&] { return !fds_.empty(); });
      std::vector<int> now;
      now.swap(fds_);
      guard.unlock();
      for (const int fd : now) ::close(fd);
      guard.lock();
    }
  }
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<int> fds_;
  bool started_ = false;
};

void close_later(int fd) {
  // Never destroyed: its thread runs until the process ends.
  static Closer* closer = new Closer;
  closer->close_later(fd);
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

// ---- watches ----

Watch::Watch(int fd, std::string root_key, const struct stat& root, std::uint64_t mounts)
    : fd_(fd), root_key_(std::move(root_key)), device_(root.st_dev), inode_(root.st_ino), mounts_(mounts) {}

Watch::~Watch() { close_later(fd_); }

std::shared_ptr<Watch> Watch::start(const std::string& root_key) {
  if (!watching.load(std::memory_order_relaxed) || !watchable_file_system(root_key)) return nullptr;
  const auto mounts = mount_generation();
  if (!mounts) return nullptr;
  struct stat st;
  if (::stat(root_key.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  std::shared_ptr<Watch> out(new Watch(fd, root_key, st, *mounts));
  out->add_folder(root_key, st);
  if (out->doubtful()) return nullptr;
  return out;
}

namespace {

bool add_watch(int fd, std::atomic<std::size_t>& watches, const std::filesystem::path& path, std::uint32_t mask) {
  if (watches.fetch_add(1, std::memory_order_relaxed) >= watch_limit.load(std::memory_order_relaxed)) return false;
  return ::inotify_add_watch(fd, path.c_str(), mask) >= 0;
}

}  // namespace

void Watch::add_folder(const std::filesystem::path& folder, const struct stat& st) {
  if (doubtful()) return;
  if (st.st_dev != device_ || !add_watch(fd_, watches_, folder, kWatchMask)) doubt();
}

void Watch::add_file(const std::filesystem::path& file) {
  if (doubtful()) return;
  if (!add_watch(fd_, watches_, file, kFileMask)) doubt();
}

void Watch::check_file(const struct stat& st) {
  if (st.st_dev != device_) doubt();
}

bool Watch::quiet() {
  if (doubtful()) return false;
  // Any event at all, the queue's overflow included, means a change may have been missed.
  char buffer[sizeof(struct inotify_event) + NAME_MAX + 1];
  if (::read(fd_, buffer, sizeof buffer) >= 0 || errno != EAGAIN) return false;
  const auto mounts = mount_generation();
  if (!mounts || *mounts != mounts_) return false;
  // The folder's path may lead elsewhere now that a folder above it moved.
  struct stat st;
  return ::stat(root_key_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

// ---- the cache ----

std::optional<Cached> cached(const std::string& root_key) {
  auto& c = cache();
  std::lock_guard guard(c.lock);
  for (auto it = c.collections.begin(); it != c.collections.end(); ++it) {
    if (it->key != root_key) continue;
    c.collections.splice(c.collections.begin(), c.collections, it);
    return c.collections.front().cached;
  }
  return std::nullopt;
}

std::shared_ptr<const Collection> quiet_collection(const std::string& root_key) {
  auto& c = cache();
  std::shared_ptr<Watch> dropped;  // closed outside the lock
  std::lock_guard guard(c.lock);
  for (auto it = c.collections.begin(); it != c.collections.end(); ++it) {
    if (it->key != root_key) continue;
    Cached& kept = it->cached;
    if (!kept.watch || !kept.collection) return nullptr;
    if (!kept.watch->quiet()) {
      // Its queue has been read from: it can never vouch for anything again.
      dropped = std::move(kept.watch);
      return nullptr;
    }
    c.collections.splice(c.collections.begin(), c.collections, it);
    quiet_count.fetch_add(1, std::memory_order_relaxed);
    reused_count.fetch_add(kept.collection->requests.size(), std::memory_order_relaxed);
    return kept.collection;
  }
  return nullptr;
}

void store(const std::string& root_key, Cached entry) {
  auto& c = cache();
  std::optional<Kept> dropped;  // released outside the lock
  std::lock_guard guard(c.lock);
  for (auto it = c.collections.begin(); it != c.collections.end(); ++it) {
    if (it->key != root_key) continue;
    dropped = std::move(*it);
    c.collections.erase(it);
    break;
  }
  c.collections.push_front(Kept{root_key, std::move(entry)});
  if (c.collections.size() > kMaxCollections) {
    if (!dropped) dropped = std::move(c.collections.back());
    c.collections.pop_back();
  }
}

void set_tick_for_tests(std::int64_t tick) { tick_ns = tick; }
void set_watching_for_tests(bool on) { watching = on; }
void set_watch_limit_for_tests(std::size_t folders) { watch_limit = folders; }

void clear() {
  auto& c = cache();
  std::list<Kept> dropped;
  {
    std::lock_guard guard(c.lock);
    dropped.swap(c.collections);
  }
  reused_count = 0;
  read_count = 0;
  quiet_count = 0;
}

Counts counts() { return Counts{reused_count.load(), read_count.load(), quiet_count.load()}; }

void count(std::uint64_t reused, std::uint64_t read) {
  reused_count.fetch_add(reused, std::memory_order_relaxed);
  read_count.fetch_add(read, std::memory_order_relaxed);
}

}  // namespace korvane::model::load_cache
