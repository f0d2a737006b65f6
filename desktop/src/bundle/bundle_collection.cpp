/*
 * Converts a collection between its folder form on disk and a single JSON export bundle. Export
 * loads the folder in native_export, copying meta, requests with relative paths and environments,
 * and then serialises with to_json. Import parses with parse_bundle_json, may test the tag with
 * tagged_as, decodes and checks the version in read_collection_bundle, and lays the parts out
 * again with write_native_export. Failures on the import side are reported under the code
 * "import_error".
 */
#include "bundle/bundle_collection.hpp"

#include <set>
#include <system_error>
#include <vector>

#include "args.hpp"
#include "json_form.hpp"
#include "model/names.hpp"
#include "model/store.hpp"
#include "text/json.hpp"

namespace korvane::desktop::commands {

namespace fs = std::filesystem;

nlohmann::ordered_json to_json(const NativeCollectionExport& b) {
  // ordered_json keeps insertion order, so format and version lead the written object.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["format"] = b.format;
  j["version"] = b.version;
  put_collection_parts(j, b.meta, to_json(b.requests), b.environments);
  return j;
}

NativeCollectionExport decode_collection_export(text::Reader& r, const text::Node& node) {
  NativeCollectionExport out;
  // The callback receives each key's index in this list, so the case numbers below must follow the
  // same order.
  r.record(node, "struct NativeCollectionExport",
           {{"format", true}, {"version", true}, {"meta", true}, {"requests", true}, {"environments", true}},
           [&](size_t i, const text::Node& v) {
             switch (i) {
               case 0: out.format = r.text(v); break;
               // The bound of 65535 keeps the narrowing cast exact.
               case 1: out.version = static_cast<std::uint16_t>(r.unsigned_int(v, 65535, "u16")); break;
               case 2: out.meta = model::collection::decode_meta(r, v); break;
               case 3: out.requests = decode_list<RequestEntryDto, decode_request_entry>(r, v); break;
               case 4:
                 out.environments = decode_list<model::Environment, model::environment::decode_environment>(r, v);
                 break;
             }
           });
  return out;
}

std::expected<text::NodePtr, std::string> parse_bundle_json(std::string_view text) {
  return text::parse_json(text, kJsonForm);
}

std::expected<void, AppError> check_bundle_version(std::uint16_t version) {
  // Only kBundleVersion itself is accepted; any other value, lower or higher, is refused with the
  // number in the message.
  if (version == kBundleVersion) return {};
  return std::unexpected(AppError::new_("import_error", "unsupported Korvane export version " + std::to_string(version)));
}

std::expected<NativeCollectionExport, AppError> read_collection_bundle(const text::Node& root) {
  // Decoding runs before the version check, so a malformed bundle is reported as invalid even when
  // its version is also wrong.
  auto bundle = text::decode<NativeCollectionExport>(text::Source::Json, root, decode_collection_export, kJsonForm);
  if (!bundle) {
    return std::unexpected(AppError::with_detail("import_error", "invalid Korvane collection export", std::move(bundle.error())));
  }
  if (auto checked = check_bundle_version(bundle->version); !checked) return std::unexpected(std::move(checked.error()));
  return std::move(*bundle);
}

bool tagged_as(const text::Node& root, std::string_view format) {
  if (root.kind != text::Node::Kind::Map) return false;
  // Returns at the first key named "format", so a later repeat is never looked at; a non-object
  // root, a missing key or a non-string value all answer false.
  for (const auto& [key, value] : root.entries) {
    if (key->text == "format") return value->kind == text::Node::Kind::String && value->text == format;
  }
  return false;
}

std::expected<NativeCollectionExport, AppError> native_export(const fs::path& root) {
  // The page form holds the same parts, read the same way.
  auto loaded = load_dto(root);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // The bundle is the caller's own: copied out of the shared collection.
  const model::Collection& collection = *loaded->collection;
  NativeCollectionExport b;
  b.meta = collection.meta;
  b.requests.reserve(collection.requests.size());
  for (const auto& entry : collection.requests) {
    // Paths are stored relative to the collection folder, so the bundle does not depend on where
    // that folder lives.
    b.requests.push_back(RequestEntryDto{relative_path_string(entry.path), entry.request});
  }
  b.environments = collection.environments;
  return b;
}

std::expected<void, AppError> check_request_paths(const NativeCollectionExport& bundle) {
  // Compared as the writer resolves them: "./a.yaml", "sub//a.yaml" and "a.yaml", "sub/a.yaml" are
  // one file each, and a second entry would silently replace the first.
  std::set<std::vector<std::string>> seen;
  for (const auto& entry : bundle.requests) {
    // The first repeated component list stops the check with that entry's path as written in the
    // bundle.
    if (!seen.insert(model::disk::path_components(entry.path)).second) {
      return std::unexpected(AppError::new_("import_error", "duplicate request path '" + entry.path + "'"));
    }
  }
  return {};
}

std::expected<void, AppError> write_native_export(const fs::path& folder, const NativeCollectionExport& bundle) {
  // The path check runs before any directory is created, so a bundle with duplicate paths leaves
  // nothing on disk.
  if (auto checked = check_request_paths(bundle); !checked) return checked;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(AppError::io(folder, ec));
  if (auto saved = model::disk::save_collection_meta(folder, bundle.meta); !saved) return saved;
  // Writing stops at the first failure and returns it; files already saved stay in the folder.
  for (const auto& entry : bundle.requests) {
    if (auto saved = model::disk::save_request(folder, entry.path, entry.request); !saved) return saved;
  }
  for (const auto& environment : bundle.environments) {
    if (auto saved = model::disk::save_environment(folder, environment); !saved) return saved;
  }
  return {};
}

}  // namespace korvane::desktop::commands
