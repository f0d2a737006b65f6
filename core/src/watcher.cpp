#include "watcher.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "files/paths.hpp"

namespace korvane::watcher {

// ---- channel ----

CollectionEventSender::CollectionEventSender(std::shared_ptr<detail::ChannelState> state)
    : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

CollectionEventSender::CollectionEventSender(const CollectionEventSender& other) : state_(other.state_) {
  if (state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
}

CollectionEventSender::CollectionEventSender(CollectionEventSender&& other) noexcept
    : state_(std::move(other.state_)) {}

CollectionEventSender& CollectionEventSender::operator=(CollectionEventSender other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}

CollectionEventSender::~CollectionEventSender() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (--state_->senders == 0) state_->ready.notify_all();
}

bool CollectionEventSender::send(CollectionEvent event) const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (!state_->receiver_alive) return false;
  state_->queue.push_back(std::move(event));
  state_->ready.notify_one();
  return true;
}

CollectionEventReceiver::CollectionEventReceiver(std::shared_ptr<detail::ChannelState> state)
    : state_(std::move(state)) {}

CollectionEventReceiver::~CollectionEventReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  state_->queue.clear();
}

std::optional<CollectionEvent> CollectionEventReceiver::recv() {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
  if (state_->queue.empty()) return std::nullopt;
  CollectionEvent event = std::move(state_->queue.front());
  state_->queue.pop_front();
  return event;
}

std::variant<CollectionEvent, Timeout, Closed> CollectionEventReceiver::recv_for(
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  const bool woke = state_->ready.wait_for(
      lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
  if (!woke) return Timeout{};
  if (state_->queue.empty()) return Closed{};
  CollectionEvent event = std::move(state_->queue.front());
  state_->queue.pop_front();
  return event;
}

std::optional<CollectionEvent> CollectionEventReceiver::try_recv() {
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return std::nullopt;
  CollectionEvent event = std::move(state_->queue.front());
  state_->queue.pop_front();
  return event;
}

std::pair<CollectionEventSender, CollectionEventReceiver> collection_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {CollectionEventSender(state), CollectionEventReceiver(state)};
}

// ---- watcher ----

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool is_folder(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether `path` is `dir` or lies below it (both as the walk built them, so no normalising).
bool at_or_below(const std::string& path, const std::string& dir) {
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace

struct CollectionWatcher::Impl {
  // One watched folder: where the walk found it, and the names of the `.yaml` files last seen in
  // it, so that they can be reported when the folder goes as a whole (moved out, removed,
  // unmounted), which sends no event per file.
  struct Folder {
    std::filesystem::path path;
    std::unordered_set<std::string> yaml;
  };

  CollectionEventSender sender;
  std::filesystem::path root;
  int inotify_fd = -1;
  int stop_fd = -1;
  int root_wd = -1;
  std::unordered_map<int, Folder> folders;
  std::thread thread;

  // Lets a test hold the thread off the queue while it fills it past the kernel's limit.
  std::mutex pause_mutex;
  std::condition_variable pause_changed;
  int wake_fd = -1;
  bool pause_wanted = false;
  bool parked = false;

  explicit Impl(CollectionEventSender s) : sender(std::move(s)) {}

  ~Impl() {
    if (thread.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(stop_fd, &one, sizeof one);
      resume();
      thread.join();
    }
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (stop_fd >= 0) ::close(stop_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void report(const std::filesystem::path& path, std::string_view name) {
    if (files::has_yaml_extension(name)) sender.send(CollectionEvent{path});
  }

  void report_known(const Folder& folder) {
    for (const auto& name : folder.yaml) sender.send(CollectionEvent{folder.path / name});
  }

  // Watches `dir` and every folder below it. Without `seen`, a folder already watched (the same
  // inode reached again through a link, or a folder that was there before) is not walked again, so
  // a link loop ends there; a rescan passes the folders it has walked so far instead, and walks
  // every folder once. Files found are reported with `report_files` (they may predate the watch),
  // and so are the files a walked folder held before that are gone now.
  void add_tree(const std::filesystem::path& dir, bool report_files, std::unordered_set<int>* seen = nullptr) {
    const int wd = ::inotify_add_watch(inotify_fd, dir.c_str(), kWatchMask);
    if (wd < 0) return;
    auto [at, fresh] = folders.try_emplace(wd);
    if (seen ? !seen->insert(wd).second : !fresh) return;
    // Element references stay valid while the walk below adds folders.
    Folder& folder = at->second;
    if (!fresh && folder.path != dir) {
      // Moved within the tree while its events were lost: its old paths are gone.
      report_known(folder);
      folder.yaml.clear();
    }
    folder.path = dir;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::unordered_set<std::string> found;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::filesystem::path child = dir / std::string(name);
      const bool is_dir = e->d_type == DT_DIR || ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) &&
                                                  is_folder(child));
      if (is_dir) {
        add_tree(child, report_files, seen);
      } else if (files::has_yaml_extension(name)) {
        if (report_files) report(child, name);
        found.emplace(name);
      }
    }
    ::closedir(d);
    for (const auto& name : folder.yaml) {
      if (!found.contains(name)) sender.send(CollectionEvent{dir / name});
    }
    folder.yaml = std::move(found);
  }

  // A folder moved out of the tree or removed: what it and the folders below it held is reported,
  // and their watches end.
  void drop_tree(const std::filesystem::path& dir) {
    for (auto it = folders.begin(); it != folders.end();) {
      if (at_or_below(it->second.path.native(), dir.native())) {
        report_known(it->second);
        ::inotify_rm_watch(inotify_fd, it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
  }

  // After the kernel's queue overflowed, anything may have happened unseen: every folder is walked
  // again, watched if it is new, and every `.yaml` file found is reported, together with those
  // known before that are no longer there.
  void rescan() {
    std::unordered_set<int> seen;
    add_tree(root, true, &seen);
    for (auto it = folders.begin(); it != folders.end();) {
      if (seen.contains(it->first)) {
        ++it;
        continue;
      }
      report_known(it->second);
      ::inotify_rm_watch(inotify_fd, it->first);
      it = folders.erase(it);
    }
  }

  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      rescan();
      return;
    }
    const auto it = folders.find(ev.wd);
    if (it == folders.end()) return;
    if (ev.mask & IN_IGNORED) {
      // Its watch ended (removed, unmounted): whatever it still held is gone from view.
      report_known(it->second);
      folders.erase(it);
      return;
    }
    if ((ev.mask & IN_MOVE_SELF) && ev.wd == root_wd) {
      // The collection folder itself moved away: no path below it leads anywhere now.
      for (const auto& [wd, folder] : folders) report_known(folder);
      return;
    }
    if (ev.len == 0) return;
    // Stays valid while a walk below adds folders, and the parent is never among those dropped.
    Folder& parent = it->second;
    const std::string_view name(ev.name);
    const std::filesystem::path path = parent.path / std::string(name);
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
      // A link to a folder is created without IN_ISDIR; it is walked like the folder.
      if ((ev.mask & IN_ISDIR) || (!files::has_yaml_extension(name) && is_folder(path))) {
        add_tree(path, true);
      }
    } else if ((ev.mask & (IN_MOVED_FROM | IN_DELETE)) && (ev.mask & IN_ISDIR)) {
      drop_tree(path);
    }
    if (!(ev.mask & IN_ISDIR) && files::has_yaml_extension(name)) {
      if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
        parent.yaml.erase(std::string(name));
      } else {
        parent.yaml.emplace(name);
      }
    }
    report(path, name);
  }

  // Called on the thread when the test's wake-up arrives: stays off the queue until resumed.
  void park() {
    uint64_t count;
    [[maybe_unused]] const auto n = ::read(wake_fd, &count, sizeof count);
    std::unique_lock lock(pause_mutex);
    parked = true;
    pause_changed.notify_all();
    pause_changed.wait(lock, [&] { return !pause_wanted; });
    parked = false;
  }

  void pause() {
    std::unique_lock lock(pause_mutex);
    pause_wanted = true;
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd, &one, sizeof one);
    pause_changed.wait(lock, [&] { return parked; });
  }

  void resume() {
    std::lock_guard lock(pause_mutex);
    pause_wanted = false;
    pause_changed.notify_all();
  }

  void run() {
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[3] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[2].revents) {
        park();
        continue;
      }
      if (!(fds[0].revents & POLLIN)) continue;
      while (true) {
        const ssize_t n = ::read(inotify_fd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
          handle(*ev);
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
      }
    }
  }
};

std::expected<CollectionWatcher, AppError> CollectionWatcher::watch(const std::filesystem::path& folder,
                                                                    CollectionEventSender sender) {
  auto impl = std::make_unique<Impl>(std::move(sender));
  impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify_fd < 0) {
    return std::unexpected(AppError::with_detail("watch_error", "cannot start watcher", os_error_text(errno)));
  }
  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->stop_fd < 0 || impl->wake_fd < 0) {
    return std::unexpected(AppError::with_detail("watch_error", "cannot start watcher", os_error_text(errno)));
  }
  const int top = ::inotify_add_watch(impl->inotify_fd, folder.c_str(), kWatchMask);
  if (top < 0) {
    return std::unexpected(AppError::with_detail("watch_error", "cannot watch " + path_text(folder),
                                                 os_error_text(errno)));
  }
  impl->root = folder;
  impl->root_wd = top;
  // Subfolders that cannot be watched (gone meanwhile, no permission) are left out, as on the
  // platforms whose recursive watch skips them.
  impl->add_tree(folder, false);
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return CollectionWatcher(std::move(impl));
}

CollectionWatcher::CollectionWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CollectionWatcher::CollectionWatcher(CollectionWatcher&&) noexcept = default;
CollectionWatcher& CollectionWatcher::operator=(CollectionWatcher&&) noexcept = default;
CollectionWatcher::~CollectionWatcher() = default;

namespace internal {
void pause_for_tests(CollectionWatcher& watcher) { watcher.impl_->pause(); }
void resume_for_tests(CollectionWatcher& watcher) { watcher.impl_->resume(); }
}  // namespace internal

}  // namespace korvane::watcher
