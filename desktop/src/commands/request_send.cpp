#include "commands/request_send.hpp"

#include "model/disk.hpp"
#include "paths.hpp"

namespace korvane::desktop::commands {

std::expected<SendSetup, AppError> setup_send(const std::string& root, model::Request request,
                                              const std::optional<std::string>& environment) {
  auto folder = existing_dir(root);
  if (!folder) return std::unexpected(folder.error());
  auto collection = model::disk::load_collection(*folder);
  if (!collection) return std::unexpected(collection.error());

  SendSetup setup;
  setup.root = *folder;
  if (environment && !environment->empty()) {
    for (const auto& env : collection->environments) {
      if (env.name == *environment) {
        setup.environment = env.variables;
        break;
      }
    }
    if (!setup.environment) {
      return std::unexpected(
          AppError::new_("environment_not_found", "environment '" + *environment + "' does not exist"));
    }
  }
  if (!request.auth && collection->meta.auth) request.auth = collection->meta.auth;
  setup.request = std::move(request);
  setup.collection_script = collection->meta.script;
  setup.collection_variables = collection->meta.variables;
  return setup;
}

}  // namespace korvane::desktop::commands
