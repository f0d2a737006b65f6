/*
 * Handles the page's mock-server commands against the single server kept in state.mock.handle,
 * always under state.mock.lock. Every command after start passes a session id. The session helper
 * returns the handle only when that id matches the running server, so a page still holding an
 * older id gets an error, an empty list or nothing done, and never acts on the newer server.
 * mock_start stops any running server, starts a new one, restores the page's drafts and stores the
 * handle, and it starts forwarding events only after the lock is released. mock_stop takes the
 * unsaved recordings before the server is dropped.
 */
#include "commands/mock_commands.hpp"

#include <chrono>
#include <mutex>
#include <vector>

#include "app_handle.hpp"
#include "command_table.hpp"
#include "mock/record.hpp"
#include "mock/running.hpp"
#include "mock_forward.hpp"
#include "paths.hpp"
#include "state.hpp"
#include "tls_clients.hpp"

namespace korvane::desktop::commands {
namespace {

// Both helpers use the code "not_found"; only the message tells the page whether the whole server
// is gone or just one exchange.
AppError not_running() { return AppError::new_("not_found", "the mock server is not running"); }
AppError not_in_list() { return AppError::new_("not_found", "this request is no longer in the traffic list"); }

// The running handle when it belongs to `session_id`; the caller holds the slot.
mock::MockHandle* session(AppState& state, std::uint64_t session_id) {
  // A missing handle and a different session id both give nullptr, so callers treat a stopped
  // server and a replaced server the same way; the raw pointer may be used only until
  // state.mock.handle is replaced.
  if (!state.mock.handle || state.mock.handle->session_id() != session_id) return nullptr;
  return state.mock.handle.get();
}

mock::MockMode decode_mode(text::Reader& r, const text::Node& node) {
  // The order must match the names passed to enumeration, because its result is used as an index:
  // "hybrid" gives index 1 and so MockMode::Hybrid.
  static constexpr mock::MockMode kModes[] = {mock::MockMode::Mock, mock::MockMode::Hybrid, mock::MockMode::Passthrough};
  return kModes[r.enumeration(node, {"mock", "hybrid", "passthrough"})];
}

nlohmann::ordered_json drafts_json(const std::vector<mock::RecordingDraft>& drafts) {
  return mock::record::to_json(drafts);
}

}  // namespace

nlohmann::ordered_json MockStartedDto::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["sessionId"] = session_id;
  out["url"] = url;
  out["upstream"] = upstream ? nlohmann::ordered_json(*upstream) : nlohmann::ordered_json(nullptr);
  return out;
}


std::expected<MockStartedDto, AppError> mock_start(AppState& state, AppHandle& app, const MockStartArgs& args) {
  // The root is checked before the lock is taken and before the old server is dropped, so a bad
  // folder fails and leaves the running server as it was.
  auto root = existing_dir(args.root);
  if (!root) return std::unexpected(root.error());
  std::unique_lock slot(state.mock.lock);
  // The previous server stops before the new one binds; its drafts are the page's to pass back.
  drop_running_mock(state);

  auto settings = state.settings;
  auto clients = state.proxy_clients;
  // The resolver captures the settings and client handles by value, not AppState, and picks a
  // proxy client for each URL the server forwards.
  mock::ClientResolver resolver = [settings, clients](std::string_view url) {
    return proxy_for(*settings, *clients, url);
  };
  auto started = mock::server::mock_start_with_client(*root, args.port, args.environment, args.record, args.mode,
                                                      std::move(resolver));
  // From here on, a failed start or restore returns with the previous server already stopped.
  if (!started) return std::unexpected(started.error());
  std::shared_ptr<mock::MockHandle> handle(std::move(*started));
  auto restored = handle->restore_recordings(args.drafts.value_or(std::vector<mock::RecordingDraft>{}));
  // On a failed restore the new server is not yet stored, so it is released when the local handle
  // goes out of scope.
  if (!restored) return std::unexpected(restored.error());

  // The answer and the subscription are both taken from handle before it is moved into state,
  // because handle is empty after the move.
  MockStartedDto dto{handle->session_id(), "http://" + handle->address(), handle->upstream()};
  auto rx = handle->subscribe();
  state.mock.handle = std::move(handle);
  // The lock is released before the forwarder starts, so other mock commands are not held up by
  // it; the handle is already stored, so they see the new session.
  slot.unlock();
  start_forwarder(state, app, std::move(rx));
  return dto;
}

std::vector<mock::RecordingDraft> mock_stop(AppState& state, std::optional<std::uint64_t> session_id) {
  std::lock_guard slot(state.mock.lock);
  // A missing id, or an id that is not the running session, returns no drafts and leaves the
  // server running, so a stop from an older page cannot end a newer session.
  if (!session_id || !session(state, *session_id)) return {};
  // The drafts are finished on the handle before drop_running_mock is called.
  auto drafts = state.mock.handle->finish_recordings();
  drop_running_mock(state);
  return drafts;
}

std::expected<mock::capture::Exchange, AppError> mock_exchange(AppState& state, std::uint64_t id,
                                                               std::uint64_t session_id) {
  std::lock_guard slot(state.mock.lock);
  auto* handle = session(state, session_id);
  // A missing or stale session and an unknown exchange id both give the same not_in_list error.
  if (!handle) return std::unexpected(not_in_list());
  auto found = handle->exchange(id);
  if (!found) return std::unexpected(not_in_list());
  return std::move(*found);
}

void mock_clear(AppState& state, std::uint64_t session_id) {
  std::lock_guard slot(state.mock.lock);
  // With an unknown or stale session, clear does nothing and reports no error.
  if (auto* handle = session(state, session_id)) handle->clear();
}

std::expected<std::vector<mock::RecordingDraft>, AppError> mock_recordings(AppState& state, std::uint64_t session_id) {
  std::lock_guard slot(state.mock.lock);
  auto* handle = session(state, session_id);
  if (!handle) return std::unexpected(not_running());
  return handle->recordings();
}

std::expected<std::vector<mock::RecordingDraft>, AppError> mock_record(AppState& state, const std::string& root,
                                                                       std::uint64_t id, std::uint64_t session_id) {
  auto canonical = existing_dir(root);
  if (!canonical) return std::unexpected(canonical.error());
  std::lock_guard slot(state.mock.lock);
  auto* handle = session(state, session_id);
  // Both roots are canonical, so a session id belonging to another collection's server is answered
  // as not_running; for example, a page on collection B that sends A's session id gets that error.
  if (!handle || !same_path(handle->state()->root.string(), canonical->string())) return std::unexpected(not_running());
  auto recorded = handle->record(id);
  if (!recorded) return std::unexpected(recorded.error());
  // On success the whole updated draft list is returned, not only the new draft.
  return handle->recordings();
}

std::expected<bool, AppError> mock_resolve_recording(AppState& state, std::uint64_t session_id, const std::string& path,
                                                     std::uint64_t revision) {
  std::lock_guard slot(state.mock.lock);
  auto* handle = session(state, session_id);
  // With no matching server there is nothing left to resolve, so the answer is true.
  if (!handle) return true;
  return handle->resolve_recording(path, revision);
}

Commands mock_command_entries() {
  return {
      {"mock_start",
       [](AppState& state, AppHandle& app, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(port, args.port("port"));
         KV_ARG(environment, args.optional_text("environment"));
         KV_ARG(mode, args.required<mock::MockMode>("mode", decode_mode));
         KV_ARG(record, args.boolean("record"));
         KV_ARG(drafts, (args.optional<std::vector<mock::RecordingDraft>>(
                            "drafts", decode_list<mock::RecordingDraft,
                                                  decode_unrepeated<mock::RecordingDraft, mock::record::decode_draft>>)));
         // drafts stays an optional; when the page sent no "drafts", mock_start restores an empty
         // list.
         return answer(mock_start(state, app,
                                  MockStartArgs{std::move(*root), *port, std::move(*environment), *mode, *record,
                                                std::move(*drafts)}),
                       [](const MockStartedDto& dto) { return dto.to_json(); });
       }},
      {"mock_stop",
       [](AppState& state, AppHandle&, const Args& args) {
         // sessionId may be absent; mock_stop then returns no drafts, and the reply is still a
         // success carrying an empty list.
         KV_ARG(session_id, args.optional_count("sessionId"));
         return Reply{true, drafts_json(mock_stop(state, *session_id))};
       }},
      {"mock_exchange",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(id, args.count("id"));
         KV_ARG(session_id, args.count("sessionId"));
         return answer(mock_exchange(state, *id, *session_id),
                       [](const mock::capture::Exchange& x) { return mock::capture::to_json(x); });
       }},
      {"mock_clear",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(session_id, args.count("sessionId"));
         mock_clear(state, *session_id);
         // Clear always answers success with a null result, even for an unknown session.
         return Reply{true, nlohmann::ordered_json()};
       }},
      {"mock_recordings",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(session_id, args.count("sessionId"));
         return answer(mock_recordings(state, *session_id), drafts_json);
       }},
      {"mock_record",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(id, args.count("id"));
         KV_ARG(session_id, args.count("sessionId"));
         return answer(mock_record(state, *root, *id, *session_id), drafts_json);
       }},
      {"mock_resolve_recording",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(session_id, args.count("sessionId"));
         KV_ARG(path, args.text("path"));
         KV_ARG(revision, args.count("revision"));
         return answer(mock_resolve_recording(state, *session_id, *path, *revision),
                       [](bool resolved) { return nlohmann::ordered_json(resolved); });
       }},
  };
}

}  // namespace korvane::desktop::commands
