/*
 * Handles the page's commands that edit one request file inside a collection folder, and answers
 * with the collection reloaded from that folder. Every command resolves the root with
 * existing_dir, runs one model::disk change on the resolved folder and then reloads with load_dto.
 * Save, move and delete answer with the collection alone. Duplicate and rename also return the
 * request's new path. An error from any step is returned unchanged, and a change already written
 * is not undone.
 */
#include "commands/request_file_commands.hpp"

#include "command_table.hpp"
#include "model/store.hpp"
#include "paths.hpp"

namespace korvane::desktop::commands {

namespace fs = std::filesystem;

namespace {

// The three steps every command takes: check the folder, change one file, reload.
template <class Change>
std::expected<CollectionDto, AppError> change_then_reload(const std::string& root, Change&& change) {
  // A missing or invalid root fails here, before the change runs, so no file is touched.
  auto folder = existing_dir(root);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // Only the change's error is used; its success value is ignored.
  if (auto changed = change(*folder); !changed) return std::unexpected(std::move(changed.error()));
  return load_dto(*folder);
}

// This works like change_then_reload, except that the change returns the path it produced, and
// that path is kept for the answer.
template <class Change>
std::expected<RequestPathDto, AppError> change_to_new_path(const std::string& root, Change&& change) {
  auto folder = existing_dir(root);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto path = change(*folder);
  if (!path) return std::unexpected(std::move(path.error()));
  auto dto = load_dto(*folder);
  // If the reload fails, the new path is lost from the answer even though the file on disk has
  // already changed.
  if (!dto) return std::unexpected(std::move(dto.error()));
  // The new path goes through relative_path_string and is paired with the reloaded collection.
  return RequestPathDto{relative_path_string(*path), std::move(*dto)};
}

}  // namespace

std::expected<CollectionDto, AppError> request_save(const std::string& root, const std::string& request_path,
                                                    const model::Request& request,
                                                    const std::optional<std::vector<model::Example>>& expected_examples) {
  // The lambda captures the arguments by reference; this holds because it runs before
  // change_then_reload returns.
  return change_then_reload(root, [&](const fs::path& folder) {
    return model::disk::save_request_checked(folder, request_path, request, expected_examples);
  });
}

std::expected<CollectionDto, AppError> request_move(const std::string& root, const std::string& from,
                                                    const std::string& to) {
  return change_then_reload(root, [&](const fs::path& folder) { return model::disk::move_request(folder, from, to); });
}

std::expected<CollectionDto, AppError> request_delete(const std::string& root, const std::string& request_path) {
  return change_then_reload(root,
                            [&](const fs::path& folder) { return model::disk::delete_request(folder, request_path); });
}

std::expected<RequestPathDto, AppError> request_duplicate(const std::string& root, const std::string& request_path) {
  return change_to_new_path(root,
                            [&](const fs::path& folder) { return model::disk::duplicate_request(folder, request_path); });
}

std::expected<RequestPathDto, AppError> request_rename(const std::string& root, const std::string& request_path,
                                                       const std::string& name) {
  return change_to_new_path(
      root, [&](const fs::path& folder) { return model::disk::rename_request(folder, request_path, name); });
}

Commands request_file_command_entries() {
  return {
      {"request_save",
       [](AppState&, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(path, args.text("requestPath"));
         KV_ARG(request, args.required<model::Request>("request", model::request::decode_request));
         KV_ARG(expected, (args.optional<std::vector<model::Example>>(
                              "expectedExamples", decode_list<model::Example, model::request::decode_example>)));
         // expected is an optional, so an absent "expectedExamples" reaches request_save as
         // std::nullopt.
         return json_answer(request_save(*root, *path, *request, *expected));
       }},
      {"request_rename",
       [](AppState&, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(path, args.text("requestPath"));
         KV_ARG(name, args.text("name"));
         return json_answer(request_rename(*root, *path, *name));
       }},
      {"request_duplicate",
       [](AppState&, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(path, args.text("requestPath"));
         return json_answer(request_duplicate(*root, *path));
       }},
      {"request_move",
       [](AppState&, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(from, args.text("from"));
         KV_ARG(to, args.text("to"));
         return json_answer(request_move(*root, *from, *to));
       }},
      {"request_delete",
       [](AppState&, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(path, args.text("requestPath"));
         return json_answer(request_delete(*root, *path));
       }},
  };
}

}  // namespace korvane::desktop::commands
