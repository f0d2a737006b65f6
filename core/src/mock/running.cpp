// The running server: its shared state, the handle the application keeps, the start, and the
// forwarding of its traffic.
#include "mock/running.hpp"

#include <algorithm>
#include <thread>

#include "mock/listener.hpp"
#include "model/load.hpp"
#include "model/names.hpp"
#include "model/store.hpp"

namespace korvane::mock {
namespace {

// Session ids come from here, starting at 1; fetch_add in mock_start_with_client gives each start
// its own.
std::atomic<std::uint64_t> NEXT_SESSION{1};

AppError stopped_error() { return AppError::new_("mock_stopped", "the mock server has stopped"); }

}  // namespace

std::uint64_t peek_next_session() { return NEXT_SESSION.load(); }

void forward_events(Broadcast<capture::MockEvent>::Receiver rx,
                    const std::function<void(const std::vector<capture::MockEvent>&)>& emit,
                    const std::atomic<bool>& stop) {
  using Receiver = Broadcast<capture::MockEvent>::Receiver;
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> last;
  std::vector<capture::MockEvent> batch;
  bool closed = false;
  while (!stop && !closed) {
    // Waiting at most one window lets the loop see `stop` regularly even when no traffic arrives.
    auto next = rx.recv_for(kForwardWindow);
    if (!next) continue;
    // A closed channel ends forwarding at once; the batch is empty at this point.
    if (std::holds_alternative<Receiver::Closed>(*next)) return;
    auto* first = std::get_if<capture::MockEvent>(&*next);
    if (!first) continue;  // lagged: the next value is the oldest still held
    batch.push_back(std::move(*first));
    // One batch per window: what arrives until the window ends goes with this record.
    if (last) std::this_thread::sleep_until(*last + kForwardWindow);
    // Takes what is already waiting, without blocking, up to kForwardBurst; a lagged result here
    // is skipped and draining goes on.
    while (batch.size() < kForwardBurst) {
      auto more = rx.recv_for(std::chrono::milliseconds(0));
      if (!more) break;
      if (auto* event = std::get_if<capture::MockEvent>(&*more)) {
        batch.push_back(std::move(*event));
      } else if (std::holds_alternative<Receiver::Closed>(*more)) {
        // Closing while draining still sends the records gathered so far; the outer loop then
        // ends.
        closed = true;
        break;
      }
    }
    emit(batch);
    batch.clear();
    // The time is taken after emit returns, so a slow emit pushes the next window back; after a
    // quiet spell sleep_until targets a past time and the first record goes at once.
    last = Clock::now();
  }
}

// ---- MockState ----

std::shared_ptr<const server::Config> MockState::config() const {
  // Readers share the lock and get a counted reference, so a request keeps its snapshot even after
  // install swaps in another.
  std::shared_lock lock(config_lock);
  return current_config;
}

void MockState::install(server::Config config) {
  // The snapshot is built before the lock is taken, so readers wait only for the pointer swap.
  auto fresh = std::make_shared<const server::Config>(std::move(config));
  std::unique_lock lock(config_lock);
  current_config.swap(fresh);
  // The previous snapshot is freed outside the lock (by `fresh` going out of scope) unless a
  // request still uses it.
  lock.unlock();
}

// Reads the collection from disk on every call and applies the drafts on top of the loaded
// collection.
std::expected<server::Config, AppError> MockState::config_with_drafts(const Drafts& drafts) const {
  auto collection = model::disk::load_collection(root);
  if (!collection) return std::unexpected(std::move(collection.error()));
  server::apply_recordings(*collection, drafts);
  return server::collection_config(std::move(*collection), environment, mode, port, *secrets);
}

std::expected<record::RecordOutcome, AppError> MockState::record_exchange(const capture::Exchange& exchange,
                                                                          bool replace) {
  std::lock_guard recording(recording_lock);
  // Checked under recording_lock, which finish_recordings also holds while marking the stop, so no
  // recording starts once the stop is marked.
  if (is_stopped()) return std::unexpected(stopped_error());
  std::lock_guard write(model::disk::REQUEST_WRITE_LOCK);
  auto collection = model::disk::load_collection(root);
  if (!collection) return std::unexpected(std::move(collection.error()));
  std::lock_guard drafts_lock(recordings_lock);
  // The examples as loaded from disk are copied before drafts are applied, so a first draft for a
  // file can keep them as its saved_examples.
  std::vector<std::pair<std::filesystem::path, std::vector<model::Example>>> on_disk;
  on_disk.reserve(collection->requests.size());
  for (const auto& entry : collection->requests) on_disk.emplace_back(entry.path, entry.request.examples);
  server::apply_recordings(*collection, recordings);
  auto prepared = record::prepare_recording(root, *collection, exchange, replace);
  if (!prepared) return std::unexpected(std::move(prepared.error()));

  std::optional<std::vector<model::Example>> saved;
  // An existing draft passes on its saved_examples unchanged, so they stay those taken when that
  // file's first draft was made.
  if (auto existing = recordings.find(prepared->path); existing != recordings.end()) {
    saved = existing->second.saved_examples;
  } else {
    auto disk = std::find_if(on_disk.begin(), on_disk.end(),
                             [&](const auto& e) { return model::disk::same_request_path(e.first, prepared->path); });
    if (disk != on_disk.end()) saved = disk->second;
  }
  // Works on a copy: if building the snapshot fails, recordings and next_revision are left
  // untouched.
  Drafts next = recordings;
  const std::uint64_t revision = next_revision.load();
  next.erase(prepared->path);
  // Erasing first lets the new draft replace any stored under this path; each recording takes a
  // fresh revision, e.g. 3 stored and next_revision becoming 4.
  next.emplace(prepared->path, RecordingDraft{prepared->path, prepared->request, std::move(saved), revision});
  auto config = config_with_drafts(next);
  if (!config) return std::unexpected(std::move(config.error()));
  next_revision.store(revision + 1);
  recordings = std::move(next);
  install(std::move(*config));
  return std::move(prepared->outcome);
}

void MockState::publish(const capture::Exchange& exchange) {
  std::lock_guard stop(stopped_lock);
  // After a stop nothing more is listed or broadcast.
  if (stopped) return;
  std::lock_guard list(exchanges_lock);
  // The deque keeps the newest kTrafficLimit exchanges; the 201st push drops the oldest.
  exchanges.push_back(exchange);
  while (exchanges.size() > kTrafficLimit) exchanges.pop_front();
  events.send(exchange.event);
}

bool MockState::is_stopped() const {
  std::lock_guard lock(stopped_lock);
  return stopped;
}

void MockState::mark_stopped() {
  std::lock_guard lock(stopped_lock);
  stopped = true;
}

// ---- MockHandle ----

MockHandle::MockHandle(std::shared_ptr<MockState> state, std::shared_ptr<listener::Listener> listener)
    : state_(std::move(state)), listener_(std::move(listener)) {}

MockHandle::~MockHandle() {
  // Marking first ends publishing before the listener is stopped.
  state_->mark_stopped();
  if (listener_) listener_->stop();
}

// Reports the bound port, which differs from the requested one when 0 asked for any free port.
std::string MockHandle::address() const { return "127.0.0.1:" + std::to_string(state_->port); }

Broadcast<capture::MockEvent>::Receiver MockHandle::subscribe() const { return state_->events.subscribe(); }

std::optional<std::string> MockHandle::upstream() const { return state_->config()->default_upstream; }

// Both locks keep recordings and draft changes out between reading the drafts and installing;
// changes on disk are picked up with the current drafts kept.
std::expected<void, AppError> MockHandle::reload() {
  std::lock_guard recording(state_->recording_lock);
  std::lock_guard drafts(state_->recordings_lock);
  auto config = state_->config_with_drafts(state_->recordings);
  if (!config) return std::unexpected(std::move(config.error()));
  state_->install(std::move(*config));
  return {};
}

std::optional<capture::Exchange> MockHandle::exchange(std::uint64_t id) const {
  std::lock_guard lock(state_->exchanges_lock);
  for (const auto& x : state_->exchanges) {
    // A linear search over at most kTrafficLimit entries; an id dropped by the limit or by clear
    // gives nullopt.
    if (x.event.id == id) return x;
  }
  return std::nullopt;
}

// Only the traffic list is emptied; drafts and the current snapshot stay.
void MockHandle::clear() {
  std::lock_guard lock(state_->exchanges_lock);
  state_->exchanges.clear();
}

std::vector<RecordingDraft> MockHandle::recordings() const {
  std::lock_guard lock(state_->recordings_lock);
  std::vector<RecordingDraft> out;
  out.reserve(state_->recordings.size());
  for (const auto& [path, draft] : state_->recordings) out.push_back(draft);
  return out;
}

std::expected<record::RecordOutcome, AppError> MockHandle::record(std::uint64_t id) {
  auto entry = exchange(id);
  if (!entry) return std::unexpected(AppError::new_("not_found", "this request is no longer in the traffic list"));
  // Manual recording passes replace as false, so examples of the same status are kept.
  auto outcome = state_->record_exchange(*entry, false);
  if (!outcome) return outcome;
  // The exchange is searched for again, since clear or the traffic limit may have removed it
  // meanwhile; then nothing is marked.
  std::lock_guard lock(state_->exchanges_lock);
  for (auto& x : state_->exchanges) {
    if (x.event.id == id) x.event.recorded = true;
  }
  return outcome;
}

std::vector<RecordingDraft> MockHandle::finish_recordings() {
  {
    std::lock_guard recording(state_->recording_lock);
    // Taking recording_lock waits for a recording in progress to finish before the stop is marked.
    state_->mark_stopped();
  }
  return recordings();
}

std::expected<void, AppError> MockHandle::restore_recordings(const std::vector<RecordingDraft>& drafts) {
  std::lock_guard recording(state_->recording_lock);
  Drafts map;
  std::uint64_t highest = 0;
  for (const auto& d : drafts) {
    // A later draft with the same path replaces an earlier one, and the highest revision is
    // tracked: revisions 2 and 5 make next_revision 6, and an empty list resets it to 1.
    map.erase(d.path);
    map.emplace(d.path, d);
    highest = std::max(highest, d.revision);
  }
  auto config = state_->config_with_drafts(map);
  if (!config) return std::unexpected(std::move(config.error()));
  state_->next_revision.store(drafts.empty() ? 1 : highest + 1);
  {
    std::lock_guard lock(state_->recordings_lock);
    state_->recordings = std::move(map);
  }
  state_->install(std::move(*config));
  return {};
}

std::expected<bool, AppError> MockHandle::resolve_recording(const std::filesystem::path& path, std::uint64_t revision) {
  std::lock_guard recording(state_->recording_lock);
  std::lock_guard drafts(state_->recordings_lock);
  // A draft with a different revision was recorded again since the caller saw it; false leaves it
  // in place. A path with no draft still rebuilds the snapshot and returns true.
  if (auto found = state_->recordings.find(path); found != state_->recordings.end() && found->second.revision != revision) {
    return false;
  }
  Drafts next = state_->recordings;
  next.erase(path);
  // The snapshot is rebuilt from disk and the remaining drafts, without this one.
  auto config = state_->config_with_drafts(next);
  if (!config) return std::unexpected(std::move(config.error()));
  state_->recordings = std::move(next);
  state_->install(std::move(*config));
  return true;
}

}  // namespace korvane::mock

namespace korvane::mock::server {

std::expected<std::unique_ptr<MockHandle>, AppError> mock_start_with_client(
    const std::filesystem::path& root, std::uint16_t port, const std::optional<std::string>& environment, bool record,
    MockMode mode, ClientResolver client_resolver, ServerOptions options,
    std::shared_ptr<const vars::secrets::SecretStore> secrets) {
  // Binding first yields the actual port, which the snapshot and state need when 0 asks for any
  // free port.
  auto bound = listener::Listener::bind(port);
  if (!bound) return std::unexpected(std::move(bound.error()));
  if (!secrets) secrets = std::make_shared<vars::secrets::KeychainStore>();
  const std::uint16_t actual = (*bound)->port();
  auto config = load_config(root, environment, mode, actual, *secrets);
  if (!config) return std::unexpected(std::move(config.error()));

  auto state = std::make_shared<MockState>();
  // Each start takes the next session id.
  state->session_id = NEXT_SESSION.fetch_add(1);
  state->root = root;
  state->environment = environment;
  state->client_resolver = std::move(client_resolver);
  state->record = record;
  state->mode = mode;
  state->port = actual;
  state->secrets = std::move(secrets);
  // State is complete before the listener starts on it; no reader exists yet, so current_config is
  // set without config_lock.
  state->current_config = std::make_shared<const Config>(std::move(*config));
  (*bound)->start(state, options);
  return std::make_unique<MockHandle>(std::move(state), std::move(*bound));
}

}  // namespace korvane::mock::server
