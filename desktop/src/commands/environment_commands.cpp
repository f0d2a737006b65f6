/*
 * Saves or deletes one environment of a collection folder and answers the whole collection
 * reloaded from disk, so the page sees what was actually written. Both functions resolve `root`
 * with existing_dir first, stop at the first error, and reload only after the change has
 * succeeded.
 */
#include "commands/environment_commands.hpp"

#include "command_table.hpp"
#include "model/store.hpp"
#include "paths.hpp"

namespace korvane::desktop::commands {

std::expected<CollectionDto, AppError> environment_save(const std::string& root,
                                                        const std::optional<std::string>& previous_name,
                                                        const model::Environment& environment) {
  auto folder = existing_dir(root);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // A failed save is answered unchanged and the collection is not reloaded.
  if (auto saved = model::disk::save_environment_as(*folder, previous_name, environment); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return load_dto(*folder);
}

std::expected<CollectionDto, AppError> environment_delete(const std::string& root, const std::string& name) {
  auto folder = existing_dir(root);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (auto removed = model::disk::delete_environment(*folder, name); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  return load_dto(*folder);
}

Commands environment_command_entries() {
  return {
      {"environment_save",
       [](AppState&, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(previous, args.optional_text("previousName"));
         // The environment is decoded from the structured argument by decode_environment;
         // previousName may be absent.
         KV_ARG(environment, args.required<model::Environment>("environment", model::environment::decode_environment));
         return json_answer(environment_save(*root, *previous, *environment));
       }},
      {"environment_delete",
       [](AppState&, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(name, args.text("name"));
         return json_answer(environment_delete(*root, *name));
       }},
  };
}

}  // namespace korvane::desktop::commands
