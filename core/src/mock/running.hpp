#pragma once
// A running mock server: its shared state, the handle the application keeps, the start, and the
// forwarding of its traffic.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "http/engine.hpp"
#include "mock/broadcast.hpp"
#include "mock/capture.hpp"
#include "mock/config.hpp"
#include "mock/record.hpp"
#include "vars/secrets.hpp"

namespace korvane::mock {

namespace listener {
class Listener;
}

// Gives the pass-through client for an upstream URL.
using ClientResolver = std::function<std::expected<http::HttpClient, AppError>(std::string_view url)>;

// The broadcast channel's room; a receiver further behind loses the oldest events.
inline constexpr std::size_t kEventCapacity = 256;
// The traffic list keeps the newest this many exchanges.
inline constexpr std::size_t kTrafficLimit = 200;
// Request bodies up to this size are read; larger ones are refused with 413.
inline constexpr std::uint64_t kMaxRequestBody = 33'554'432;

// Limits of the HTTP listener.
struct ServerOptions {
  // A request head must arrive within this time (a slow or stalled client is dropped).
  std::chrono::milliseconds header_timeout{30'000};
  // A whole request body must arrive within this time.
  std::chrono::milliseconds body_timeout{120'000};
  // An idle keep-alive connection is closed after this time.
  std::chrono::milliseconds idle_timeout{60'000};
  // Threads serving connections; 0: one per core the process may run on, at most 8.
  unsigned threads = 0;
  // At a stop, the exchanges already read get this long to be answered (the forwarding
  // time-out); then their connections are closed.
  std::chrono::milliseconds stop_grace{30'000};
};

// The state of one running server, shared by the handle, the listener, every request being
// handled and the commands.
//
// Lock order: `recording_lock` (one recording, reload or draft change at a time), then
// model::disk::REQUEST_WRITE_LOCK, then `recordings_lock`, then the configuration's write side.
// Publishing takes `stopped_lock` and then `exchanges_lock`, each held only briefly, so a
// recording in progress never holds up the traffic of other requests.
struct MockState {
  std::filesystem::path root;
  std::optional<std::string> environment;
  Broadcast<capture::MockEvent> events{kEventCapacity};
  ClientResolver client_resolver;
  std::uint64_t session_id = 0;
  bool record = false;
  MockMode mode = MockMode::Mock;
  std::uint16_t port = 0;
  std::shared_ptr<const vars::secrets::SecretStore> secrets;

  mutable std::shared_mutex config_lock;
  std::shared_ptr<const server::Config> current_config;

  mutable std::mutex exchanges_lock;
  std::deque<capture::Exchange> exchanges;
  mutable std::atomic<std::uint64_t> next_exchange_id{1};

  mutable std::mutex stopped_lock;
  bool stopped = false;

  std::mutex recording_lock;
  mutable std::mutex recordings_lock;
  Drafts recordings;
  std::atomic<std::uint64_t> next_revision{1};

  // The current snapshot; a request keeps the one it took to the end.
  std::shared_ptr<const server::Config> config() const;
  void install(server::Config config);
  // Loads the collection, applies `drafts` and builds a snapshot with this session's settings.
  std::expected<server::Config, AppError> config_with_drafts(const Drafts& drafts) const;
  // Records an exchange as a draft (replacing examples of its status with `replace`) and swaps in
  // the snapshot that serves it.
  std::expected<record::RecordOutcome, AppError> record_exchange(const capture::Exchange& exchange, bool replace);
  // Appends to the traffic list and sends the event, unless the server has stopped.
  void publish(const capture::Exchange& exchange);
  bool is_stopped() const;
  void mark_stopped();
};

// The running server as the application keeps it. Destroying it stops the server: traffic is
// no longer published, the listening socket is closed and the serving threads end.
class MockHandle {
 public:
  MockHandle(std::shared_ptr<MockState> state, std::shared_ptr<listener::Listener> listener);
  ~MockHandle();
  MockHandle(const MockHandle&) = delete;
  MockHandle& operator=(const MockHandle&) = delete;

  const std::shared_ptr<MockState>& state() const { return state_; }
  std::uint64_t session_id() const { return state_->session_id; }
  std::uint16_t port() const { return state_->port; }
  // "127.0.0.1:<port>".
  std::string address() const;
  // A receiver of the events published from now on.
  Broadcast<capture::MockEvent>::Receiver subscribe() const;

  std::optional<std::string> upstream() const;
  std::expected<void, AppError> reload();

  std::optional<capture::Exchange> exchange(std::uint64_t id) const;
  void clear();

  std::vector<RecordingDraft> recordings() const;
  // Manual recording of a traffic entry (appending).
  std::expected<record::RecordOutcome, AppError> record(std::uint64_t id);
  // Marks the server stopped (after a recording in progress) and hands back the drafts.
  std::vector<RecordingDraft> finish_recordings();
  std::expected<void, AppError> restore_recordings(const std::vector<RecordingDraft>& drafts);
  std::expected<bool, AppError> resolve_recording(const std::filesystem::path& path, std::uint64_t revision);

 private:
  std::shared_ptr<MockState> state_;
  std::shared_ptr<listener::Listener> listener_;
};

// The next session id; ids are 1, 2, 3, … for the life of the process.
std::uint64_t peek_next_session();

// Records passed on at most per window by `forward_events`: 200 a second in four batches, more
// than anyone can follow, while the page's share of a core flooded with requests stays small. Each
// record costs the page as much as serving one costs the server, and each batch wakes the page's
// threads, which then hold up the serving threads on a shared core for some milliseconds.
inline constexpr std::size_t kForwardBurst = 50;
inline constexpr std::chrono::milliseconds kForwardWindow{250};

// Passes every traffic record of `rx` to `emit`, in order and in batches, until the channel
// closes or `stop` is set. The first record after a quiet window goes at once; what follows
// waits for the next window and goes with it, at most kForwardBurst records a batch. `emit` may
// take its time (the page taking the last batch): records wait in the channel meanwhile, and a
// receiver that falls behind skips to the oldest record still held, so the page is never flooded
// and serving never waits for it.
void forward_events(Broadcast<capture::MockEvent>::Receiver rx,
                    const std::function<void(const std::vector<capture::MockEvent>&)>& emit,
                    const std::atomic<bool>& stop);

}  // namespace korvane::mock

namespace korvane::mock::server {

// Binds 127.0.0.1:`port` (0: any free port), builds the snapshot and starts serving. Secrets
// come from the OS keychain unless `secrets` is given.
std::expected<std::unique_ptr<MockHandle>, AppError> mock_start_with_client(
    const std::filesystem::path& root, std::uint16_t port, const std::optional<std::string>& environment, bool record,
    MockMode mode, ClientResolver client_resolver, ServerOptions options = {},
    std::shared_ptr<const vars::secrets::SecretStore> secrets = nullptr);

}  // namespace korvane::mock::server
