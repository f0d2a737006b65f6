/*
 * Commands that read the settings and move the collections root. Both ways of choosing a root end
 * in adopt_root, which turns the canonical folder into text and hands replace_collections_root to
 * change_settings, so the root, the matching Personal workspace, the active workspace and the
 * onboarding flag change in one settings edit. collections_root_set accepts only a folder that
 * already exists, while onboarding_use_default first creates the default folder and resolves it
 * before adopting it.
 */
#include "commands/settings_commands.hpp"
#include "command_table.hpp"

#include <system_error>

#include "paths.hpp"
#include "state.hpp"

namespace korvane::desktop::commands {
namespace {

// Steps shared by both ways of choosing the root, from the canonical folder on.
std::expected<AppSettings, AppError> adopt_root(AppState& state, const std::filesystem::path& canonical) {
  const std::string root = path_text(canonical);
  // A failed write is reported, but the change stays in memory for the next save.
  return change_settings(state, [&](AppSettings& s) -> std::expected<void, AppError> {
    replace_collections_root(s, root);
    return {};
  });
}

}  // namespace

void replace_collections_root(AppSettings& settings, const std::string& new_root) {
  // Copied before the overwrite, because both comparisons below need the old value and a reference
  // would already read the new root.
  const std::string old_root = settings.collections_root;
  settings.collections_root = new_root;
  for (auto& w : settings.workspaces) {
    // Only the first Personal workspace still in the old root moves; with two such entries, the
    // second keeps the old path.
    if (w.name == "Personal" && w.root == old_root) {
      w.root = new_root;
      break;
    }
  }
  if (settings.active_workspace_root == old_root) settings.active_workspace_root = new_root;
  settings.onboarding_complete = true;
}

std::expected<AppSettings, AppError> settings_get(AppState& state) { return state.settings_snapshot(); }

std::expected<AppSettings, AppError> collections_root_set(AppState& state, const std::string& root) {
  auto canonical = existing_dir(root);
  if (!canonical) return std::unexpected(canonical.error());
  return adopt_root(state, *canonical);
}

std::expected<AppSettings, AppError> onboarding_use_default(AppState& state, AppHandle&) {
  auto folder = default_collections_root(state);
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  // create_directories reports no error when the folder already exists, so choosing the default a
  // second time succeeds.
  std::filesystem::create_directories(*folder, ec);
  if (ec) return std::unexpected(AppError::io(*folder, ec));
  // Resolved only after creation, so the stored root is the folder's resolved form rather than the
  // text default_collections_root gave.
  auto resolved = resolved_path(*folder);
  if (!resolved) return std::unexpected(resolved.error());
  return adopt_root(state, *resolved);
}

Commands settings_command_entries() {
  return {
      {"settings_get", [](AppState& state, AppHandle&, const Args&) { return json_answer(settings_get(state)); }},
      {"collections_root_set",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         return json_answer(collections_root_set(state, *root));
       }},
      {"onboarding_use_default",
       [](AppState& state, AppHandle& app, const Args&) {
         return json_answer(onboarding_use_default(state, app));
       }},
  };
}

}  // namespace korvane::desktop::commands
