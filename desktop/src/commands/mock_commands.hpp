#pragma once
// The mock server's commands: start and stop, the traffic list and the recordings.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "mock/capture.hpp"
#include "mock/config.hpp"

namespace korvane::desktop {
struct AppState;
class AppHandle;
}  // namespace korvane::desktop

namespace korvane::desktop::commands {

struct MockStartArgs {
  std::string root;
  std::uint16_t port = 0;
  std::optional<std::string> environment;
  mock::MockMode mode = mock::MockMode::Mock;
  bool record = false;
  std::optional<std::vector<mock::RecordingDraft>> drafts;
};

struct MockStartedDto {
  std::uint64_t session_id = 0;
  std::string url;
  std::optional<std::string> upstream;
  nlohmann::ordered_json to_json() const;
};

// Stops any running server, starts one for the collection and forwards its traffic to the page
// as "mock:event".
std::expected<MockStartedDto, AppError> mock_start(AppState& state, AppHandle& app, const MockStartArgs& args);
// Stops the server of `session_id` and hands back its unsaved recordings; empty for any other id.
std::vector<mock::RecordingDraft> mock_stop(AppState& state, std::optional<std::uint64_t> session_id);
std::expected<mock::capture::Exchange, AppError> mock_exchange(AppState& state, std::uint64_t id,
                                                               std::uint64_t session_id);
void mock_clear(AppState& state, std::uint64_t session_id);
std::expected<std::vector<mock::RecordingDraft>, AppError> mock_recordings(AppState& state, std::uint64_t session_id);
std::expected<std::vector<mock::RecordingDraft>, AppError> mock_record(AppState& state, const std::string& root,
                                                                       std::uint64_t id, std::uint64_t session_id);
std::expected<bool, AppError> mock_resolve_recording(AppState& state, std::uint64_t session_id, const std::string& path,
                                                     std::uint64_t revision);

}  // namespace korvane::desktop::commands
