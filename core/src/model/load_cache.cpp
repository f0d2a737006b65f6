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
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <utility>

#include "files/linkless.hpp"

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
// table is pollable: a mount or unmount since the last poll shows as a priority event. The same
// poll tells whether any of the `queues` (inotify instances) holds an event (`queued`), and whether
// the extra queue `path_queue` (-1 for none) does (`path_queued`).
std::optional<std::uint64_t> mount_generation(int queue = -1, const std::vector<int>& queues = {},
                                              bool* queued = nullptr, int path_queue = -1,
                                              bool* path_queued = nullptr) {
  static std::mutex lock;
  static int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  static std::uint64_t generation = 0;
  if (fd < 0) return std::nullopt;
  std::vector<struct pollfd> p;
  p.reserve(queues.size() + 3);
  p.push_back({fd, POLLPRI, 0});
  p.push_back({queue, POLLIN, 0});
  for (const int q : queues) p.push_back({q, POLLIN, 0});
  p.push_back({path_queue, POLLIN, 0});
  std::lock_guard guard(lock);
  const int n = ::poll(p.data(), p.size(), 0);
  if (n < 0) return std::nullopt;
  if (n > 0 && (p[0].revents & (POLLPRI | POLLERR))) ++generation;
  if (queued) {
    *queued = false;
    for (std::size_t i = 1; i + 1 < p.size(); ++i) *queued = *queued || (p[i].fd >= 0 && p[i].revents != 0);
  }
  if (path_queued) *path_queued = path_queue >= 0 && p.back().revents != 0;
  return generation;
}

// Whether `path` is free of links, "." and ".." (a path the kernel walks without following one),
// and leads to the folder (`device`, `inode`).
bool leads_without_links(const std::string& path, dev_t device, ino_t inode) {
  const auto st = files::linkless_status(path);
  return st && S_ISDIR(st->st_mode) && st->st_dev == device && st->st_ino == inode;
}

// What changes the way to a folder: an entry of a folder above it made, removed, renamed or given
// new attributes (permissions), or that folder itself changed, moved or removed.
constexpr std::uint32_t kPathMask = IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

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

Watch::~Watch() {
  close_later(fd_);
  for (const int lane : lanes_) close_later(lane);
  if (path_fd_ >= 0) close_later(path_fd_);
}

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
  out->guard_path();
  return out;
}

void Watch::guard_path() {
  if (path_fd_ >= 0) close_later(path_fd_);
  path_fd_ = -1;
  path_names_.clear();
  path_intact_ = false;
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  path_fd_ = fd;
  const std::string_view key = root_key_;
  for (std::size_t slash = 0; slash < key.size();) {
    const std::size_t next = std::min(key.find('/', slash + 1), key.size());
    const std::string folder(key.substr(0, slash == 0 ? 1 : slash));
    const std::string_view name = key.substr(slash + 1, next - slash - 1);
    // A folder whose changes inotify may not hear of (a network file system) cannot vouch.
    if (name.empty() || !watchable_file_system(folder)) return;
    const int wd = ::inotify_add_watch(fd, folder.c_str(), kPathMask);
    // The same folder twice (a bind mount in the path) would leave one name unwatched.
    if (wd < 0 || !path_names_.emplace(wd, name).second) return;
    slash = next;
  }
  // Checked once the watches are in place, so that any change after this queues an event.
  path_intact_ = !path_names_.empty() && leads_without_links(root_key_, device_, inode_);
}

bool Watch::path_unchanged() {
  if (!path_intact_) return false;
  alignas(struct inotify_event) char buffer[16 * (sizeof(struct inotify_event) + NAME_MAX + 1)];
  bool changed = false;
  while (!changed) {
    const ssize_t got = ::read(path_fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EAGAIN) return true;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got && !changed;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      // Events about other entries of a folder on the way leave the way as it was; one about the
      // folder itself (no name), an overflow or a dropped watch does not.
      const auto found = path_names_.find(event->wd);
      const std::string_view name(event->name, event->len ? ::strnlen(event->name, event->len) : 0);
      changed = found == path_names_.end() || name.empty() || name == found->second;
    }
  }
  path_intact_ = false;
  path_broken_ = true;
  return false;
}

void Watch::mend_path() {
  if (!path_broken_) return;
  path_broken_ = false;
  guard_path();
}

bool Watch::quiet_at() {
  if (doubtful() || !path_intact_) return false;
  bool queued = true;
  bool path_queued = true;
  const auto mounts = mount_generation(fd_, lanes_, &queued, path_fd_, &path_queued);
  if (!mounts || queued || *mounts != mounts_) return false;
  return !path_queued || path_unchanged();
}

namespace {

bool add_watch(int fd, std::atomic<std::size_t>& watches, const char* path, std::uint32_t mask) {
  if (watches.fetch_add(1, std::memory_order_relaxed) >= watch_limit.load(std::memory_order_relaxed)) return false;
  return ::inotify_add_watch(fd, path, mask) >= 0;
}

}  // namespace

void Watch::add_folder(const std::filesystem::path& folder, const struct stat& st) {
  if (doubtful()) return;
  if (st.st_dev != device_ || !add_watch(fd_, watches_, folder.c_str(), kWatchMask)) doubt();
}

void Watch::add_lanes(std::size_t count) {
  while (lanes_.size() + 1 < count) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Without a queue of its own a lane shares the first one: slower, as sound.
    if (fd < 0) return;
    lanes_.push_back(fd);
  }
}

void Watch::add_file(const char* file, std::size_t lane) {
  if (doubtful()) return;
  const int fd = lane == 0 || lanes_.empty() ? fd_ : lanes_[(lane - 1) % lanes_.size()];
  if (!add_watch(fd, watches_, file, kFileMask)) doubt();
}

void Watch::check_file(const struct stat& st) {
  if (st.st_dev != device_) doubt();
}

bool Watch::quiet(const struct stat* seen) {
  if (doubtful()) return false;
  // Any event at all, the queue's overflow included, means a change may have been missed. One poll
  // asks both the queue and the mount table.
  bool queued = true;
  const auto mounts = mount_generation(fd_, lanes_, &queued);
  if (!mounts || queued || *mounts != mounts_) return false;
  // The folder's path may lead elsewhere now that a folder above it moved.
  struct stat st;
  if (!seen && ::stat(root_key_.c_str(), &st) != 0) return false;
  if (!seen) seen = &st;
  return seen->st_dev == device_ && seen->st_ino == inode_;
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

std::shared_ptr<const Collection> quiet_collection(const std::string& root_key, const struct stat* seen) {
  auto& c = cache();
  std::shared_ptr<Watch> dropped;  // closed outside the lock
  std::lock_guard guard(c.lock);
  for (auto it = c.collections.begin(); it != c.collections.end(); ++it) {
    if (it->key != root_key) continue;
    Cached& kept = it->cached;
    if (!kept.watch || !kept.collection) return nullptr;
    if (!kept.watch->quiet(seen)) {
      // Its queue has been read from: it can never vouch for anything again.
      dropped = std::move(kept.watch);
      return nullptr;
    }
    // The path was just resolved and checked by the caller: a way that changed since the
    // watches were set up is watched anew.
    kept.watch->mend_path();
    c.collections.splice(c.collections.begin(), c.collections, it);
    quiet_count.fetch_add(1, std::memory_order_relaxed);
    reused_count.fetch_add(kept.collection->requests.size(), std::memory_order_relaxed);
    return kept.collection;
  }
  return nullptr;
}

std::shared_ptr<const Collection> quiet_collection_at(const std::string& path) {
  auto& c = cache();
  std::lock_guard guard(c.lock);
  for (auto it = c.collections.begin(); it != c.collections.end(); ++it) {
    if (it->key != path) continue;
    Cached& kept = it->cached;
    // Whatever this cannot vouch for is left to a load, which resolves the path and checks again.
    if (!kept.watch || !kept.collection || !kept.watch->quiet_at()) return nullptr;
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
