#include "mock_forward.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_handle.hpp"
#include "mock/running.hpp"
#include "state.hpp"

namespace korvane::desktop::commands {
namespace {

// The thread that passes one server's traffic to the page. It ends when the server's state is
// gone, or when it is told to (the server was dropped while a request still holds the state).
struct Forwarder {
  struct Shared {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
  };
  std::shared_ptr<Shared> shared;

  void end() const {
    shared->stop = true;
    std::unique_lock lock(shared->mutex);
    shared->finished.wait_for(lock, std::chrono::seconds(2), [&] { return shared->done; });
  }
};

// One forwarder per application state, changed only under the state's mock slot.
std::mutex forwarders_lock;
std::map<const AppState*, Forwarder> forwarders;

void end_forwarder(const AppState& state) {
  std::optional<Forwarder> running;
  {
    std::lock_guard lock(forwarders_lock);
    if (auto found = forwarders.find(&state); found != forwarders.end()) {
      running = std::move(found->second);
      forwarders.erase(found);
    }
  }
  if (running) running->end();
}

// How long a batch of traffic waits for the page before the next may go: a page that is busy or
// gone does not hold the forwarding up for long, and one that is slow gets no second batch on top.
constexpr auto kDeliveryWait = std::chrono::seconds(2);

// Emits a batch of traffic records as "mock:event", one event each, and waits until the page has
// taken them (or the wait ends, or the forwarder is told to stop).
void emit_batch(AppHandle& app, const std::vector<mock::capture::MockEvent>& batch, const std::atomic<bool>& stop) {
  struct Delivery {
    std::mutex mutex;
    std::condition_variable done;
    bool delivered = false;
  };
  auto delivery = std::make_shared<Delivery>();
  std::vector<nlohmann::ordered_json> payloads;
  payloads.reserve(batch.size());
  for (const auto& event : batch) payloads.push_back(mock::capture::to_json(event));
  try {
    app.emit_each("mock:event", payloads, [delivery] {
      std::lock_guard lock(delivery->mutex);
      delivery->delivered = true;
      delivery->done.notify_all();
    });
  } catch (...) {
    // A failure to emit is not reported.
    return;
  }
  const auto until = std::chrono::steady_clock::now() + kDeliveryWait;
  std::unique_lock lock(delivery->mutex);
  while (!delivery->delivered && !stop && std::chrono::steady_clock::now() < until) {
    delivery->done.wait_for(lock, std::chrono::milliseconds(100));
  }
}

}  // namespace

void start_forwarder(const AppState& state, AppHandle& app, mock::Broadcast<mock::capture::MockEvent>::Receiver rx) {
  Forwarder forwarder{std::make_shared<Forwarder::Shared>()};
  std::thread([shared = forwarder.shared, &app, rx = std::move(rx)]() mutable {
    mock::forward_events(
        std::move(rx),
        [&app, &shared](const std::vector<mock::capture::MockEvent>& batch) { emit_batch(app, batch, shared->stop); },
        shared->stop);
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->finished.notify_all();
  }).detach();
  std::lock_guard lock(forwarders_lock);
  forwarders[&state] = std::move(forwarder);
}

void drop_running_mock(AppState& state) {
  auto handle = std::move(state.mock.handle);
  handle.reset();
  end_forwarder(state);
}

}  // namespace korvane::desktop::commands
