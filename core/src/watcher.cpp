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

#include "model/names.hpp"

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

}  // namespace

struct CollectionWatcher::Impl {
  CollectionEventSender sender;
  int inotify_fd = -1;
  int stop_fd = -1;
  // Watched folders by watch descriptor, as paths below the folder as passed.
  std::unordered_map<int, std::filesystem::path> folders;
  std::thread thread;

  explicit Impl(CollectionEventSender s) : sender(std::move(s)) {}

  ~Impl() {
    if (thread.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(stop_fd, &one, sizeof one);
      thread.join();
    }
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  void report(const std::filesystem::path& path, std::string_view name) {
    if (model::disk::has_yaml_extension(name)) sender.send(CollectionEvent{path});
  }

  // Watches `dir` and every folder below it. A folder already watched (the same inode reached again
  // through a link) is not walked again, so a link loop ends here. Files already inside a folder that
  // appeared during the watch are reported, since they may predate its watch.
  void add_tree(const std::filesystem::path& dir, bool report_files) {
    const int wd = ::inotify_add_watch(inotify_fd, dir.c_str(), kWatchMask);
    if (wd < 0) return;
    if (folders.contains(wd)) return;
    folders.emplace(wd, dir);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::filesystem::path child = dir / std::string(name);
      const bool folder = e->d_type == DT_DIR || ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) &&
                                                  is_folder(child));
      if (folder) {
        add_tree(child, report_files);
      } else if (report_files) {
        report(child, name);
      }
    }
    ::closedir(d);
  }

  void forget_tree(const std::filesystem::path& dir) {
    for (auto it = folders.begin(); it != folders.end();) {
      const auto rel = it->second.lexically_relative(dir);
      if (!rel.empty() && *rel.begin() != "..") {
        ::inotify_rm_watch(inotify_fd, it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
  }

  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) return;
    if (ev.mask & IN_IGNORED) {
      folders.erase(ev.wd);
      return;
    }
    const auto it = folders.find(ev.wd);
    if (it == folders.end() || ev.len == 0) return;
    const std::string_view name(ev.name);
    const std::filesystem::path path = it->second / std::string(name);
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
      // A link to a folder is created without IN_ISDIR; it is walked like the folder.
      if ((ev.mask & IN_ISDIR) || (!model::disk::has_yaml_extension(name) && is_folder(path))) {
        add_tree(path, true);
      }
    } else if ((ev.mask & IN_MOVED_FROM) && (ev.mask & IN_ISDIR)) {
      forget_tree(path);
    }
    report(path, name);
  }

  void run() {
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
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
  if (impl->stop_fd < 0) {
    return std::unexpected(AppError::with_detail("watch_error", "cannot start watcher", os_error_text(errno)));
  }
  const int top = ::inotify_add_watch(impl->inotify_fd, folder.c_str(), kWatchMask);
  if (top < 0) {
    return std::unexpected(AppError::with_detail("watch_error", "cannot watch " + path_text(folder),
                                                 os_error_text(errno)));
  }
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

}  // namespace korvane::watcher
