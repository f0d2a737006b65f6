/*
 * Implements the workspace bundle and its commands in one place: serialization and decoding,
 * building a bundle from a workspace folder, writing an imported bundle as new folders, and the
 * workspace_export and workspace_import commands. Export goes through a folder check, a
 * destination check, a name lookup in settings, workspace_bundle, and then pretty JSON to the
 * file. Import reads the source file, runs parse_workspace_export, and then, under one settings
 * lock, writes the folders, registers the workspace, makes it active and saves. The command table
 * at the end maps each command name to its handler.
 */
#include "commands/bundle_workspace.hpp"

#include <optional>
#include <system_error>

#include "args.hpp"
#include "command_table.hpp"
#include "commands/workspace_commands.hpp"
#include "json_form.hpp"
#include "paths.hpp"
#include "state.hpp"
#include "text/json.hpp"

namespace korvane::desktop::commands {

namespace fs = std::filesystem;

nlohmann::ordered_json to_json(const NativeWorkspaceExport& b) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["format"] = b.format;
  j["version"] = b.version;
  j["name"] = b.name;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& c : b.collections) list.push_back(to_json(c));
  j["collections"] = std::move(list);
  return j;
}

namespace {

NativeWorkspaceExport decode_workspace_export(text::Reader& r, const text::Node& node) {
  NativeWorkspaceExport out;
  // Each pair is a key and whether it is required. The callback gets the key's position in this
  // list as i, so this list and the switch must stay in the same order.
  r.record(node, "struct NativeWorkspaceExport",
           {{"format", true}, {"version", true}, {"name", true}, {"collections", true}},
           [&](size_t i, const text::Node& v) {
             switch (i) {
               case 0: out.format = r.text(v); break;
               // The reader's limit is 65535, the range of std::uint16_t, so the cast keeps every
               // value the reader accepts.
               case 1: out.version = static_cast<std::uint16_t>(r.unsigned_int(v, 65535, "u16")); break;
               case 2: out.name = r.text(v); break;
               // Each element goes through the collection bundle's decoder, so the collection
               // rules (five keys or a five-item array) apply to every entry.
               case 3: out.collections = decode_list<NativeCollectionExport, decode_collection_export>(r, v); break;
             }
           });
  return out;
}

}  // namespace

std::expected<NativeWorkspaceExport, AppError> workspace_bundle(const fs::path& folder, const std::string& name) {
  // A failure to list the folders is returned as it is, before any collection is loaded.
  auto dirs = collection_dirs(folder);
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  NativeWorkspaceExport b;
  b.name = name;
  for (const auto& dir : *dirs) {
    auto one = native_export(dir);
    // The first collection that fails stops the walk, so a bundle is either complete or not
    // returned.
    if (!one) {
      return std::unexpected(AppError::with_detail("export_error", "cannot export collection " + path_text(dir),
                                                   one.error().message + ": " + one.error().detail.value_or("")));
    }
    b.collections.push_back(std::move(*one));
  }
  return b;
}

std::expected<NativeWorkspaceExport, AppError> parse_workspace_export(std::string_view text) {
  const auto invalid = [](std::string detail) {
    return std::unexpected(AppError::with_detail("import_error", "invalid Korvane workspace export", std::move(detail)));
  };
  auto root = parse_bundle_json(text);
  if (!root) return invalid(std::move(root.error()));
  if (!tagged_as(**root, kWorkspaceBundleFormat)) {
    return std::unexpected(AppError::new_(
        "import_error", "not a Korvane workspace export (use Import collection file for collections)"));
  }
  auto bundle = text::decode<NativeWorkspaceExport>(text::Source::Json, **root, decode_workspace_export, kJsonForm);
  if (!bundle) return invalid(std::move(bundle.error()));
  // The version is tested only after a full decode, so a wrong version on a malformed bundle is
  // reported as an invalid export. Any version other than kBundleVersion, e.g. 2, gives
  // "unsupported Korvane export version 2".
  if (bundle->version != kBundleVersion) {
    return std::unexpected(
        AppError::new_("import_error", "unsupported Korvane export version " + std::to_string(bundle->version)));
  }
  return std::move(*bundle);
}

std::expected<fs::path, AppError> write_workspace_import(const fs::path& collections_root,
                                                         const NativeWorkspaceExport& bundle) {
  // Every collection is checked before anything is written, so a refusal leaves no trace.
  for (const auto& collection : bundle.collections) {
    if (auto checked = check_request_paths(collection); !checked) return std::unexpected(std::move(checked.error()));
  }
  return build_unique_dir(collections_root, bundle.name, "imported-workspace",
                          [&](const fs::path& workspace) -> std::expected<void, AppError> {
                            for (const auto& collection : bundle.collections) {
                              // Each collection gets its own folder inside the new workspace,
                              // named from its meta name, with "imported-collection" as the other
                              // name. A failure returns from the builder with that error.
                              auto folder = create_unique_dir(workspace, collection.meta.name, "imported-collection");
                              if (!folder) return std::unexpected(std::move(folder.error()));
                              if (auto written = write_native_export(*folder, collection); !written) return written;
                            }
                            return {};
                          });
}

std::expected<std::string, AppError> workspace_export(AppState& state, const std::string& root,
                                                      const std::string& destination) {
  auto folder = existing_dir(root);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto file = export_destination(destination);
  if (!file) return std::unexpected(std::move(file.error()));
  const std::string folder_text = path_text(*folder);
  std::optional<std::string> listed;
  {
    // The lock is held only for the name lookup, and the block ends before the collections are
    // read.
    auto settings = state.settings->lock();
    if (!settings) return std::unexpected(std::move(settings.error()));
    for (const auto& w : (*settings)->workspaces) {
      if (same_path(w.root, folder_text)) {
        listed = w.name;
        break;
      }
    }
  }
  const std::string last = path_text(folder->filename());
  // An unlisted folder is named after its last component. "workspace" is used when that component
  // is empty, as for "/".
  const std::string name = listed ? *listed : !last.empty() ? last : std::string("workspace");
  auto bundle = workspace_bundle(*folder, name);
  if (!bundle) return std::unexpected(std::move(bundle.error()));
  if (auto written = write_export_file(*file, text::json_pretty(to_json(*bundle))); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return path_text(*file);
}

std::expected<AppSettings, AppError> workspace_import(AppState& state, const std::string& source_path) {
  auto file = existing_file(source_path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto text = read_source_file(*file);
  if (!text) return std::unexpected(std::move(text.error()));
  auto bundle = parse_workspace_export(*text);
  if (!bundle) return std::unexpected(std::move(bundle.error()));
  // Held across the folder work and the save, so no other settings change slips in between.
  auto settings = state.settings->lock();
  if (!settings) return std::unexpected(std::move(settings.error()));
  // The collections root comes from the locked settings, so it matches the settings being changed.
  auto collections_root = existing_dir((*settings)->collections_root);
  if (!collections_root) return std::unexpected(std::move(collections_root.error()));
  auto workspace = write_workspace_import(*collections_root, *bundle);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  const std::string root = path_text(*workspace);
  (*settings)->workspaces.push_back(WorkspaceConfig{bundle->name, root, std::nullopt});
  (*settings)->active_workspace_root = root;
  // The settings are changed in memory before this save, and a save error is returned after the
  // folders have been written.
  if (auto saved = state.save_settings(**settings); !saved) return std::unexpected(std::move(saved.error()));
  // Answers a copy of the saved settings, taken while the lock is still held.
  return **settings;
}

Commands bundle_command_entries() {
  return {
      {"collection_export",
       [](AppState&, AppHandle&, const Args& args) {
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
         KV_ARG(source, args.text("sourcePath"));
         // The import answers the whole settings record, so the caller sees the new workspace and
         // the active root at once.
         return answer(workspace_import(state, *source), [](const AppSettings& s) { return to_json(s); });
       }},
  };
}

}  // namespace korvane::desktop::commands
