#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"
#include "model/collection.hpp"
#include "model/environment.hpp"
#include "model/request.hpp"
#include "records/response_dto.hpp"
#include "script/flow.hpp"
#include "text/value.hpp"
#include "vars/capture.hpp"

namespace korvane::desktop {
struct AppState;
}  // namespace korvane::desktop

namespace korvane::desktop::commands {

// What a send takes from its collection on disk, gathered before it is registered as in flight.
struct SendSetup {
  std::filesystem::path root;  // canonical
  model::Request request;      // with the collection's auth when it had none
  model::Script collection_script;
  model::Variables collection_variables;
  std::optional<model::Variables> environment;  // none: no environment selected
};

// Checks `root`, loads the collection afresh, picks the environment by exact name (none for
// an absent or empty name) and lets a request without auth use the collection's.
std::expected<SendSetup, AppError> setup_send(const std::string& root, model::Request request,
                                              const std::optional<std::string>& environment);

// The record of a failed pre-request phase: nothing was sent.
HttpResponseDto script_failure_response(const script::flow::ScriptFailure& failure);

struct SendArgs {
  std::string root;
  model::Request request;
  std::optional<std::string> environment;
  model::Variables globals;
  text::TextMap runtime;
  std::string send_id;
};

// Loads the collection, registers `send_id` as in flight and races its cancel signal against
// the pre-request phase, the exchange, the post-response phase and the captures.
std::expected<HttpResponseDto, AppError> request_send(AppState& state, SendArgs args);

}  // namespace korvane::desktop::commands
