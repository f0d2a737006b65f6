/*
 * Builds, serializes, parses and writes workspace bundles. workspace_bundle walks the collection
 * folders and asks native_export for each one, and to_json writes the result.
 * parse_workspace_export turns bundle text back into a NativeWorkspaceExport through the generic
 * JSON tree, and write_workspace_import lays it out as new folders. Parsing and writing are
 * separate steps: an import parses first and then writes, and the write step repeats no format or
 * version check.
 */
#include "bundle/bundle_workspace.hpp"

#include "args.hpp"
#include "folders.hpp"
#include "json_form.hpp"

namespace korvane::desktop::commands {

namespace fs = std::filesystem;

// Each collection is written by the collection bundle's own to_json, so the nested objects keep
// that key order.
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
  // The field list and the switch share indexes: the key at position k of the list arrives as i ==
  // k, so reordering one without the other mixes up the fields. All four fields are required.
  r.record(node, "struct NativeWorkspaceExport",
           {{"format", true}, {"version", true}, {"name", true}, {"collections", true}},
           [&](size_t i, const text::Node& v) {
             switch (i) {
               case 0: out.format = r.text(v); break;
               case 1: out.version = static_cast<std::uint16_t>(r.unsigned_int(v, 65535, "u16")); break;
               case 2: out.name = r.text(v); break;
               case 3: out.collections = decode_list<NativeCollectionExport, decode_collection_export>(r, v); break;
             }
           });
  return out;
}

}  // namespace

std::expected<NativeWorkspaceExport, AppError> workspace_bundle(const fs::path& folder, const std::string& name) {
  auto dirs = collection_dirs(folder);
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  NativeWorkspaceExport b;
  b.name = name;
  // Folders are visited in the order collection_dirs gives, and that becomes the order of the
  // collections list.
  for (const auto& dir : *dirs) {
    auto one = native_export(dir);
    if (!one) {
      // The collection's own message and detail are folded into the new detail. With no detail, it
      // ends in a bare colon, e.g. "bad file: ".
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
  // The tag is checked before decoding, so a collection bundle gets a pointer to the right import
  // instead of a missing-field error.
  if (!tagged_as(**root, kWorkspaceBundleFormat)) {
    return std::unexpected(AppError::new_(
        "import_error", "not a Korvane workspace export (use Import collection file for collections)"));
  }
  auto bundle = text::decode<NativeWorkspaceExport>(text::Source::Json, **root, decode_workspace_export, kJsonForm);
  if (!bundle) return invalid(std::move(bundle.error()));
  if (auto checked = check_bundle_version(bundle->version); !checked) return std::unexpected(std::move(checked.error()));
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
                              auto folder = create_unique_dir(workspace, collection.meta.name, "imported-collection");
                              if (!folder) return std::unexpected(std::move(folder.error()));
                              if (auto written = write_native_export(*folder, collection); !written) return written;
                            }
                            return {};
                          });
}

}  // namespace korvane::desktop::commands
