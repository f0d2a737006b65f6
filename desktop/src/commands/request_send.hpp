#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"
#include "model/collection.hpp"
#include "model/environment.hpp"
#include "model/request.hpp"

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

}  // namespace korvane::desktop::commands
