/*
 * Commands that add, select, rename and remove entries in the settings' workspace list, and that
 * scan a folder for collections. Each list edit runs inside change_settings, and an error returned
 * from its lambda becomes the command's answer. Workspaces are found by comparing their stored
 * root text exactly with the given root, so the page must send a root in its stored form.
 * workspace_scan only reads the disk and changes no settings.
 */
#include "commands/workspace_commands.hpp"

#include <algorithm>

#include "command_table.hpp"
#include "folders.hpp"
#include "model/load.hpp"
#include "paths.hpp"
#include "state.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace korvane::desktop::commands {

namespace fs = std::filesystem;

std::expected<void, AppError> rename_workspace(AppSettings& settings, const std::string& root, const std::string& name) {
  // The trimmed name is stored; a name of only blanks is refused before the list is searched.
  const std::string trimmed(text::trim_white_space(name));
  if (trimmed.empty()) return std::unexpected(AppError::new_("invalid_workspace", "workspace name is required"));
  for (auto& w : settings.workspaces) {
    // Exact text match; only the first workspace with this root is renamed.
    if (w.root == root) {
      w.name = trimmed;
      return {};
    }
  }
  return std::unexpected(AppError::new_("workspace_not_found", "workspace not found"));
}

std::expected<AppSettings, AppError> workspace_add(AppState& state, const std::string& name,
                                                   const std::optional<std::string>& root) {
  const std::string trimmed(text::trim_white_space(name));
  if (trimmed.empty()) return std::unexpected(AppError::new_("invalid_workspace", "workspace name is required"));
  return change_settings(state, [&](AppSettings& s) -> std::expected<void, AppError> {
    fs::path folder;
    // A root of only blanks counts as none, so a new folder is made under the collections root.
    if (root && !text::trim_white_space(*root).empty()) {
      auto given = existing_dir(*root);
      if (!given) return std::unexpected(std::move(given.error()));
      folder = std::move(*given);
    } else {
      // collections_root is read from the settings being edited, so it is the current root within
      // this change.
      auto parent = existing_dir(s.collections_root);
      if (!parent) return std::unexpected(std::move(parent.error()));
      auto made = create_unique_dir(*parent, trimmed, "workspace");
      if (!made) return std::unexpected(std::move(made.error()));
      folder = std::move(*made);
    }
    const std::string text = path_text(folder);
    // Adding a folder that is already listed renames that entry instead of adding a duplicate;
    // either way the folder becomes active.
    auto listed = std::find_if(s.workspaces.begin(), s.workspaces.end(), [&](const auto& w) { return w.root == text; });
    if (listed != s.workspaces.end()) {
      listed->name = trimmed;
    } else {
      s.workspaces.push_back(WorkspaceConfig{trimmed, text, std::nullopt});
    }
    s.active_workspace_root = text;
    return {};
  });
}

std::expected<AppSettings, AppError> workspace_select(AppState& state, const std::string& root) {
  return change_settings(state, [&](AppSettings& s) -> std::expected<void, AppError> {
    // Only a listed root can become active, and the text must match exactly.
    const bool listed = std::any_of(s.workspaces.begin(), s.workspaces.end(), [&](const auto& w) { return w.root == root; });
    if (!listed) return std::unexpected(AppError::new_("workspace_not_found", "workspace not found"));
    s.active_workspace_root = root;
    return {};
  });
}

std::expected<AppSettings, AppError> workspace_rename(AppState& state, const std::string& root, const std::string& name) {
  return change_settings(state, [&](AppSettings& s) { return rename_workspace(s, root, name); });
}

std::expected<AppSettings, AppError> workspace_remove(AppState& state, const std::string& root) {
  return change_settings(state, [&](AppSettings& s) -> std::expected<void, AppError> {
    const auto at_least_one = [] {
      return std::unexpected(AppError::new_("invalid_workspace", "at least one workspace is required"));
    };
    // A single workspace is never removed, even when its root differs from the given one; that
    // case answers at_least_one rather than not found.
    if (s.workspaces.size() == 1) return at_least_one();
    // With roots A, A and B, removing A gives kept 1 and removes both A entries; with roots A and
    // A, kept is 0 and the removal is refused.
    const auto kept = std::count_if(s.workspaces.begin(), s.workspaces.end(), [&](const auto& w) { return w.root != root; });
    if (static_cast<size_t>(kept) == s.workspaces.size()) {
      return std::unexpected(AppError::new_("workspace_not_found", "workspace not found"));
    }
    // The settings never end without a workspace.
    if (kept == 0) return at_least_one();
    std::erase_if(s.workspaces, [&](const auto& w) { return w.root == root; });
    // When the active workspace was removed, the first remaining one becomes active; the check
    // above leaves at least one.
    if (s.active_workspace_root == root) s.active_workspace_root = s.workspaces.front().root;
    return {};
  });
}

std::expected<std::vector<CollectionSummaryDto>, AppError> workspace_scan(const std::string& root) {
  auto folder = existing_dir(root);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // An error listing the collection folders fails the whole scan.
  auto dirs = collection_dirs(*folder);
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  std::vector<CollectionSummaryDto> out;
  out.reserve(dirs->size());
  for (const auto& dir : *dirs) {
    CollectionSummaryDto s;
    s.root = path_text(dir);
    // A collection whose metadata cannot be loaded is still listed, with its folder name and the
    // readable error.
    if (auto meta = model::disk::load_collection_meta(dir)) {
      s.name = std::move(meta->name);
    } else {
      const std::string last = dir.filename().native();
      // A folder name that is not valid UTF-8 is replaced, so this fallback name is valid text.
      s.name = text::is_valid_utf8(last) ? last : "Invalid collection";
      s.error = readable_error(meta.error());
    }
    out.push_back(std::move(s));
  }
  // Case is ignored for ASCII letters only; stable_sort keeps disk order for names that are equal
  // after lowercasing, such as "api" and "API".
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return text::ascii_lowercase(a.name) < text::ascii_lowercase(b.name);
  });
  return out;
}

Commands workspace_command_entries() {
  Commands list = {
      {"workspace_add",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(name, args.text("name"));
         KV_ARG(root, args.optional_text("root"));
         return json_answer(workspace_add(state, *name, *root));
       }},
      {"workspace_remove",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         return json_answer(workspace_remove(state, *root));
       }},
      {"workspace_select",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         return json_answer(workspace_select(state, *root));
       }},
      {"workspace_rename",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(name, args.text("name"));
         return json_answer(workspace_rename(state, *root, *name));
       }},
      {"workspace_scan",
       [](AppState&, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         return json_answer(workspace_scan(*root));
       }},
  };
  // The secret and bundle entries are appended after the workspace entries in the same table.
  for (auto group : {secret_command_entries, bundle_command_entries}) {
    for (auto& command : group()) list.push_back(command);
  }
  return list;
}

}  // namespace korvane::desktop::commands
