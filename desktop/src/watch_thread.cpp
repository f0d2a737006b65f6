#include "watch_thread.hpp"

#include <memory>
#include <system_error>
#include <thread>
#include <variant>

#include "app_handle.hpp"
#include "mock_hooks.hpp"
#include "state.hpp"

namespace korvane::desktop {

WatchThreads::~WatchThreads() {
  // Dropping the watcher closes the channel of the thread that reads it; replaced watchers are
  // already gone, so every thread is then on its way out.
  slot_.lock_ignoring_poison()->reset();
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return running_ == 0; });
}

void WatchThreads::started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void WatchThreads::ended() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

int WatchThreads::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

void watch_loop(watcher::CollectionEventReceiver& events,
                const std::function<void(const watcher::CollectionEvent&)>& changed,
                const std::function<void()>& reload, std::chrono::milliseconds quiet) {
  while (auto first = events.recv()) {
    changed(*first);
    // The deadline starts anew after each change, so a burst ends only after a full quiet period.
    for (;;) {
      auto next = events.recv_for(quiet);
      auto* event = std::get_if<watcher::CollectionEvent>(&next);
      if (!event) break;
      changed(*event);
    }
    reload();
  }
}

std::expected<void, AppError> replace_watcher(AppState& state, AppHandle& app, watcher::CollectionWatcher watch,
                                              watcher::CollectionEventReceiver events) {
  {
    auto slot = state.watcher.lock();
    if (!slot) return std::unexpected(slot.error());
    **slot = std::move(watch);
  }
  auto receiver = std::make_shared<watcher::CollectionEventReceiver>(std::move(events));
  state.watch_threads.started();
  try {
    std::thread([&state, &app, receiver] {
      watch_loop(
          *receiver,
          [&](const watcher::CollectionEvent& e) {
            nlohmann::ordered_json payload = nlohmann::ordered_json::object();
            payload["path"] = path_text(e.path);
            try {
              app.emit("collection:changed", payload);
            } catch (...) {
              // A page that cannot be told is no reason to stop watching.
            }
          },
          [&] { commands::reload_mock(state, app); });
      state.watch_threads.ended();
    }).detach();
  } catch (const std::system_error& e) {
    state.watch_threads.ended();
    // Without its thread the watch would only fill a channel nobody reads.
    state.watcher.lock_ignoring_poison()->reset();
    return std::unexpected(AppError::with_detail("watch_error", "cannot start watcher", e.what()));
  }
  return {};
}

}  // namespace korvane::desktop
