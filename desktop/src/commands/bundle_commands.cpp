/*
 * Handles the bundle commands: exporting one collection or one workspace folder as a single JSON
 * file, and importing a workspace bundle as a new workspace in the settings. Both exports run
 * through export_bundle, which validates the source folder and the destination before building
 * anything, then serializes with the bundle's own to_json. The workspace export reads the settings
 * only to find a listed name for the folder. The import parses the whole file before it touches
 * settings, then writes the folders and registers the workspace inside change_settings.
 */
#include "commands/bundle_commands.hpp"

#include <optional>

#include "bundle/bundle_workspace.hpp"
#include "command_table.hpp"
#include "paths.hpp"
#include "state.hpp"
#include "text/json.hpp"
#include "transfer_files.hpp"

namespace korvane::desktop::commands {

namespace fs = std::filesystem;

namespace {

// The steps both exports take: check the folder, then the destination, build the folder's bundle
// and write it as pretty JSON; answers the path written.
template <class Build>
std::expected<std::string, AppError> export_bundle(const std::string& root, const std::string& destination,
                                                   Build&& build) {
  auto folder = existing_dir(root);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto file = export_destination(destination);
  if (!file) return std::unexpected(std::move(file.error()));
  // Building comes after both checks, so a bad destination fails before any collection is loaded.
  auto bundle = build(*folder);
  if (!bundle) return std::unexpected(std::move(bundle.error()));
  if (auto written = write_export_file(*file, text::json_pretty(to_json(*bundle))); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return path_text(*file);
}

}  // namespace

std::expected<std::string, AppError> collection_export(const std::string& root, const std::string& destination) {
  return export_bundle(root, destination, [](const fs::path& folder) { return native_export(folder); });
}

std::expected<std::string, AppError> workspace_export(AppState& state, const std::string& root,
                                                      const std::string& destination) {
  return export_bundle(root, destination,
                       [&](const fs::path& folder) -> std::expected<NativeWorkspaceExport, AppError> {
                         const std::string folder_text = path_text(folder);
                         std::optional<std::string> listed;
                         {
                           auto settings = state.settings->lock();
                           if (!settings) return std::unexpected(std::move(settings.error()));
                           for (const auto& w : (*settings)->workspaces) {
                             if (same_path(w.root, folder_text)) {
                               listed = w.name;
                               break;
                             }
                           }
                         }
                         const std::string last = path_text(folder.filename());
                         // The name is the listed workspace name, then the folder's last
                         // component, then "workspace". An unlisted "/home/u/work" gives "work",
                         // and "/", whose filename is empty, gives "workspace".
                         const std::string name = listed ? *listed : !last.empty() ? last : std::string("workspace");
                         return workspace_bundle(folder, name);
                       });
}

std::expected<AppSettings, AppError> workspace_import(AppState& state, const std::string& source_path) {
  auto file = existing_file(source_path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto text = read_source_file(*file);
  if (!text) return std::unexpected(std::move(text.error()));
  // The bundle is parsed and checked before change_settings, so a bad file never reaches the
  // settings.
  auto bundle = parse_workspace_export(*text);
  if (!bundle) return std::unexpected(std::move(bundle.error()));
  // Held across the folder work and the save, so no other settings change slips in between.
  return change_settings(state, [&](AppSettings& s) -> std::expected<void, AppError> {
    auto collections_root = existing_dir(s.collections_root);
    if (!collections_root) return std::unexpected(std::move(collections_root.error()));
    auto workspace = write_workspace_import(*collections_root, *bundle);
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    const std::string root = path_text(*workspace);
    // The new workspace is appended last, with its third member left empty, and its root becomes
    // the active one.
    s.workspaces.push_back(WorkspaceConfig{bundle->name, root, std::nullopt});
    s.active_workspace_root = root;
    return {};
  });
}

Commands bundle_command_entries() {
  return {
      {"collection_export",
       [](AppState&, AppHandle&, const Args& args) {
         // This handler needs no state, since collection export works only from the folder and the
         // destination.
         KV_ARG(root, args.text("root"));
         KV_ARG(destination, args.text("destination"));
         return answer(collection_export(*root, *destination),
                       [](const std::string& path) { return nlohmann::ordered_json(path); });
       }},
      {"workspace_export",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(destination, args.text("destination"));
         return answer(workspace_export(state, *root, *destination),
                       [](const std::string& path) { return nlohmann::ordered_json(path); });
       }},
      {"workspace_import",
       [](AppState& state, AppHandle&, const Args& args) {
         // The argument key here is "sourcePath", unlike the snake_case keys of the export
         // commands.
         KV_ARG(source, args.text("sourcePath"));
         return json_answer(workspace_import(state, *source));
       }},
  };
}

}  // namespace korvane::desktop::commands
