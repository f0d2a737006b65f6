#pragma once
// The thread that links the watched collection folder to the page: every changed file is passed on
// at once as "collection:changed", and a running mock server is reloaded once the changes have
// paused for a quiet period.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>

#include "guarded.hpp"
#include "watcher.hpp"

namespace korvane::desktop {

struct AppState;
class AppHandle;

// Changes closer together than this count as one burst: one mock reload after the last of them.
inline constexpr std::chrono::milliseconds kMockReloadQuiet{150};

// Keeps count of the running watcher threads, so that the state they borrow outlives them: its
// destructor empties the watcher slot (which closes every thread's channel) and waits until the
// last thread, with its one pending reload, has ended.
class WatchThreads {
 public:
  explicit WatchThreads(Guarded<std::optional<watcher::CollectionWatcher>>& slot) : slot_(slot) {}
  WatchThreads(const WatchThreads&) = delete;
  WatchThreads& operator=(const WatchThreads&) = delete;
  ~WatchThreads();

  void started();
  void ended();
  // The number of threads still running (for tests).
  int running();

 private:
  Guarded<std::optional<watcher::CollectionWatcher>>& slot_;
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

// The body of one watcher thread: waits for changed paths, hands each to `changed` as it arrives,
// and calls `reload` once after every run of changes whose gaps are all shorter than `quiet`.
// Returns when the channel is closed (after the pending reload, if a run was open).
void watch_loop(watcher::CollectionEventReceiver& events,
                const std::function<void(const watcher::CollectionEvent&)>& changed,
                const std::function<void()>& reload, std::chrono::milliseconds quiet = kMockReloadQuiet);

// Puts `watch` into the state's watcher slot, dropping the previous watcher (whose thread then ends
// after at most one pending reload), and starts the new watcher's thread on `events`.
// Errors: "internal_error" "watcher lock poisoned" (the new watcher is dropped, the old one stays);
// "watch_error" "cannot start watcher" when no thread can be started (nothing is watched then).
std::expected<void, AppError> replace_watcher(AppState& state, AppHandle& app, watcher::CollectionWatcher watch,
                                              watcher::CollectionEventReceiver events);

}  // namespace korvane::desktop
