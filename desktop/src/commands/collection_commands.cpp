/*
 * Handles the collection commands (open, reload, create, delete and saving metadata) and merges
 * the request-file and environment commands into the same list. Opening and creating end in
 * open_and_watch, which loads the collection and then replaces the app's watcher with one on that
 * folder. Reload and meta save only load, with no change to the watcher. Deleting first stops mock
 * serving and drops the watcher, then removes the folder only if it holds a collection.yaml file.
 */
#include "commands/collection_commands.hpp"

#include <sys/stat.h>

#include <system_error>

#include "command_table.hpp"
#include "folders.hpp"
#include "mock_hooks.hpp"
#include "model/store.hpp"
#include "paths.hpp"
#include "state.hpp"
#include "text/white_space.hpp"
#include "watch_thread.hpp"

namespace korvane::desktop::commands {

namespace fs = std::filesystem;

std::expected<CollectionDto, AppError> open_and_watch(AppHandle& app, AppState& state, const fs::path& folder) {
  // The load comes first, so a folder that does not load leaves the current watcher in place.
  auto dto = load_dto(folder);
  if (!dto) return dto;
  // The sender goes to the new watcher, and the receiver goes to replace_watcher along with it.
  auto [sender, receiver] = watcher::collection_channel();
  auto watch = watcher::CollectionWatcher::watch(folder, std::move(sender));
  if (!watch) return std::unexpected(std::move(watch.error()));
  if (auto installed = replace_watcher(state, app, std::move(*watch), std::move(receiver)); !installed) {
    return std::unexpected(std::move(installed.error()));
  }
  return dto;
}

std::expected<void, AppError> delete_collection_dir(const fs::path& root) {
  struct stat st {};
  // A folder counts as a collection only if collection.yaml exists in it as a regular file.
  // Anything else refuses the delete before anything is removed.
  if (::stat((root / "collection.yaml").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(AppError::new_("invalid_collection", path_text(root) + " is not a collection folder"));
  }
  // remove_all takes links below the folder away as links; it never follows them out of it.
  std::error_code ec;
  fs::remove_all(root, ec);
  if (ec) return std::unexpected(AppError::io(root, ec));
  return {};
}

std::expected<CollectionDto, AppError> collection_open(AppHandle& app, AppState& state, const std::string& root) {
  auto folder = existing_dir(root);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return open_and_watch(app, state, *folder);
}

std::expected<CollectionDto, AppError> collection_create(AppHandle& app, AppState& state, const std::string& root,
                                                         const std::string& name) {
  auto parent = existing_dir(root);
  if (!parent) return std::unexpected(std::move(parent.error()));
  const std::string trimmed(text::trim_white_space(name));
  // Names are trimmed first, so "  api  " becomes "api", and a name made only of spaces is
  // refused.
  if (trimmed.empty()) return std::unexpected(AppError::new_("invalid_collection", "collection name is required"));
  auto folder = create_unique_dir(*parent, trimmed, "collection");
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (auto made = model::disk::create_collection(*folder, trimmed); !made) {
    // Removal errors are ignored so that the create error, not a cleanup error, is the one
    // returned.
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
    return std::unexpected(std::move(made.error()));
  }
  return open_and_watch(app, state, *folder);
}

std::expected<CollectionDto, AppError> collection_reload(const std::string& root) {
  auto folder = existing_dir(root);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return load_dto(*folder);
}

std::expected<CollectionDto, AppError> collection_meta_save(const std::string& root, const model::CollectionMeta& meta) {
  auto folder = existing_dir(root);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // Reloads after saving, so the answer reflects what is on disk rather than just the meta passed
  // in.
  if (auto saved = model::disk::save_collection_meta(*folder, meta); !saved) return std::unexpected(std::move(saved.error()));
  return load_dto(*folder);
}

std::expected<void, AppError> collection_delete(AppState& state, const std::string& root) {
  auto folder = existing_dir(root);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // Nothing may keep serving or watching a folder that is about to go, whatever it is.
  stop_mock_for(state, std::string());
  // If the watcher slot cannot be locked, the delete goes ahead without resetting it.
  if (auto slot = state.watcher.lock()) (*slot)->reset();
  return delete_collection_dir(*folder);
}

Commands collection_command_entries() {
  Commands list = {
      {"collection_open",
       [](AppState& state, AppHandle& app, const Args& args) {
         KV_ARG(root, args.text("root"));
         return json_answer(collection_open(app, state, *root));
       }},
      {"collection_reload",
       [](AppState&, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         return json_answer(collection_reload(*root));
       }},
      {"collection_create",
       [](AppState& state, AppHandle& app, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(name, args.text("name"));
         return json_answer(collection_create(app, state, *root, *name));
       }},
      {"collection_delete",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         return null_answer(collection_delete(state, *root));
       }},
      {"collection_meta_save",
       [](AppState&, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         // meta is decoded only after root succeeds, and a missing meta refuses the call before
         // the handler runs.
         KV_ARG(meta, args.required<model::CollectionMeta>("meta", model::collection::decode_meta));
         return json_answer(collection_meta_save(*root, *meta));
       }},
  };
  // The request-file and environment groups are appended after this group's own commands, and each
  // list is built fresh by calling its function.
  for (auto group : {request_file_command_entries, environment_command_entries}) {
    for (auto& command : group()) list.push_back(command);
  }
  return list;
}

}  // namespace korvane::desktop::commands
