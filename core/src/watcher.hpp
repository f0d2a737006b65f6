#pragma once
// A recursive watch of a collection folder that passes the path of every changed `.yaml` file to a
// channel. On Linux the watch is inotify over the whole tree; folders created (or moved in) later are
// added as they appear, and each watched folder keeps the names of its `.yaml` files.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "error.hpp"

namespace korvane::watcher {

// One changed file: an absolute path that begins with the watched folder's path as passed.
struct CollectionEvent {
  std::filesystem::path path;
  bool operator==(const CollectionEvent&) const = default;
};

namespace detail {
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<CollectionEvent> queue;
  size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

// The sending end of an unbounded channel of events; copies share the channel. The channel closes
// for the reader when the last sending end is gone.
class CollectionEventSender {
 public:
  CollectionEventSender(const CollectionEventSender& other);
  CollectionEventSender(CollectionEventSender&& other) noexcept;
  CollectionEventSender& operator=(CollectionEventSender other) noexcept;
  ~CollectionEventSender();

  // False when the receiving end is gone; the event is then dropped. Never waits.
  bool send(CollectionEvent event) const;

 private:
  friend std::pair<CollectionEventSender, class CollectionEventReceiver> collection_channel();
  explicit CollectionEventSender(std::shared_ptr<detail::ChannelState> state);
  std::shared_ptr<detail::ChannelState> state_;
};

// The timed receive ran out of time before an event arrived.
struct Timeout {};
// Every sending end is gone and nothing is queued.
struct Closed {};

class CollectionEventReceiver {
 public:
  CollectionEventReceiver(CollectionEventReceiver&&) noexcept = default;
  CollectionEventReceiver& operator=(CollectionEventReceiver&&) noexcept = default;
  CollectionEventReceiver(const CollectionEventReceiver&) = delete;
  CollectionEventReceiver& operator=(const CollectionEventReceiver&) = delete;
  ~CollectionEventReceiver();

  // Waits for the next event; none once the channel is closed and drained.
  std::optional<CollectionEvent> recv();
  // Waits at most `timeout` (the reader's quiet period).
  std::variant<CollectionEvent, Timeout, Closed> recv_for(std::chrono::milliseconds timeout);
  // The next event if one is queued, without waiting.
  std::optional<CollectionEvent> try_recv();

 private:
  friend std::pair<CollectionEventSender, CollectionEventReceiver> collection_channel();
  explicit CollectionEventReceiver(std::shared_ptr<detail::ChannelState> state);
  std::shared_ptr<detail::ChannelState> state_;
};

// A new unbounded channel: its one sending end and its receiving end.
std::pair<CollectionEventSender, CollectionEventReceiver> collection_channel();

class CollectionWatcher;

namespace internal {
// For tests: holds the watcher's thread off the notification queue until resumed, so that a test
// can fill the queue past the kernel's limit. Returns once the thread has stopped reading.
void pause_for_tests(CollectionWatcher& watcher);
void resume_for_tests(CollectionWatcher& watcher);
}  // namespace internal

class CollectionWatcher {
 public:
  // Watches `folder` and every folder below it, present and future. Fails with "watch_error".
  // A folder that leaves the tree as a whole reports the `.yaml` files it was known to hold, and
  // after a lost notification (the kernel's queue overflowed) the tree is walked again and every
  // `.yaml` file in it reported.
  static std::expected<CollectionWatcher, AppError> watch(const std::filesystem::path& folder,
                                                          CollectionEventSender sender);

  CollectionWatcher(CollectionWatcher&&) noexcept;
  CollectionWatcher& operator=(CollectionWatcher&&) noexcept;
  CollectionWatcher(const CollectionWatcher&) = delete;
  CollectionWatcher& operator=(const CollectionWatcher&) = delete;
  // Stops the watch and releases the sending end, so the reader sees the channel closed.
  ~CollectionWatcher();

  struct Impl;

 private:
  explicit CollectionWatcher(std::unique_ptr<Impl> impl);
  friend void internal::pause_for_tests(CollectionWatcher&);
  friend void internal::resume_for_tests(CollectionWatcher&);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::watcher
