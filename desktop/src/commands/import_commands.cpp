/*
 * Brings collections, single requests and environments in from files, pasted text and URLs, and
 * writes documentation or re-syncs a collection from OpenAPI. Every collection import ends in a
 * new, uniquely named folder of the workspace built by build_unique_dir, through import_into for
 * text or write_imported for an already imported collection. That folder is then opened and
 * watched with open_and_watch, so the page receives it. request_import only parses and writes
 * nothing; environment_import, the export and the sync work on an existing collection folder and,
 * where they change it, answer it reloaded with load_dto.
 */
#include "commands/import_commands.hpp"

#include <sys/stat.h>

#include <system_error>

#include "bundle/bundle_collection.hpp"
#include "command_table.hpp"
#include "commands/collection_commands.hpp"
#include "export/markdown.hpp"
#include "export/openapi.hpp"
#include "folders.hpp"
#include "http/engine.hpp"
#include "import/sync.hpp"
#include "json_form.hpp"
#include "model/load.hpp"
#include "model/store.hpp"
#include "paths.hpp"
#include "text/utf8.hpp"
#include "transfer_files.hpp"

namespace korvane::desktop::commands {

namespace fs = std::filesystem;

std::expected<fs::path, AppError> write_imported(const fs::path& workspace, const import::ImportedCollection& imported) {
  return build_unique_dir(workspace, imported.name, "imported-collection",
                          [&](const fs::path& folder) { return import::write_collection(folder, imported); });
}

std::expected<fs::path, AppError> import_into(const fs::path& workspace, std::string_view text) {
  // Only an object tagged exactly as a collection bundle takes the bundle road; every other text,
  // JSON or not, goes to detection without a JSON error of its own.
  auto root = parse_bundle_json(text);
  // A bundle's own read errors are answered as they are, with no fall-back to format detection.
  if (root && tagged_as(**root, kCollectionBundleFormat)) {
    auto bundle = read_collection_bundle(**root);
    if (!bundle) return std::unexpected(std::move(bundle.error()));
    return build_unique_dir(workspace, bundle->meta.name, "imported-collection",
                            [&](const fs::path& folder) { return write_native_export(folder, *bundle); });
  }
  // Text that is not a tagged bundle must be recognised by detect_format, whose error is answered
  // unchanged.
  auto format = import::detect_format(text);
  if (!format) return std::unexpected(std::move(format.error()));
  auto imported = import::import_collection(*format, text);
  if (!imported) return std::unexpected(std::move(imported.error()));
  return write_imported(workspace, *imported);
}

std::optional<fs::path> bruno_collection_root(const fs::path& file) {
  // native() gives the file name's bytes; a name that is not valid UTF-8 never counts as Bruno.
  const std::string name = file.filename().native();
  if (name.empty() || !text::is_valid_utf8(name)) return std::nullopt;
  // Only bruno.json itself or a .bru file starts the search; every other file is read as text.
  if (name != "bruno.json" && !name.ends_with(".bru")) return std::nullopt;
  // Walks upwards from the file's own folder, so the nearest bruno.json is found first; e.g.
  // /w/api/users/get.bru checks /w/api/users, then /w/api, then /w, then /.
  for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
    struct stat st {};
    // Only a regular file named bruno.json marks the root; a folder of that name is passed over.
    if (::stat((folder / "bruno.json").c_str(), &st) == 0 && S_ISREG(st.st_mode)) return folder;
    // The filesystem root is its own parent, which ends the walk with no collection found.
    if (folder == folder.parent_path()) return std::nullopt;
  }
}

std::expected<CollectionDto, AppError> import_file(AppHandle& app, AppState& state, const std::string& source_path,
                                                   const std::string& root) {
  // The source file is resolved before the workspace, so a missing file is reported first.
  auto file = existing_file(source_path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto workspace = existing_dir(root);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  std::expected<fs::path, AppError> folder = std::unexpected(AppError::new_("internal_error", "nothing imported"));
  // A Bruno file imports its whole collection folder, not only the chosen file.
  if (auto bruno = bruno_collection_root(*file)) {
    auto imported = import::import_bruno_dir(*bruno);
    if (!imported) return std::unexpected(std::move(imported.error()));
    folder = write_imported(*workspace, *imported);
  } else {
    auto text = read_source_file(*file);
    if (!text) return std::unexpected(std::move(text.error()));
    folder = import_into(*workspace, *text);
  }
  if (!folder) return std::unexpected(std::move(folder.error()));
  // The new folder becomes the watched collection; if opening fails, the folder stays in the
  // workspace.
  return open_and_watch(app, state, *folder);
}

std::expected<CollectionDto, AppError> import_source(AppHandle& app, AppState& state, const std::string& source,
                                                     const std::string& root) {
  auto workspace = existing_dir(root);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  auto folder = import_into(*workspace, source);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return open_and_watch(app, state, *folder);
}

std::expected<CollectionDto, AppError> import_url(AppHandle& app, AppState& state, const std::string& url,
                                                  const std::string& root) {
  auto workspace = existing_dir(root);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  auto text = http::download_text(url);
  if (!text) return std::unexpected(std::move(text.error()));
  const auto format = import::detect_format(*text);
  // The format is detected here only to decide whether to record the URL; import_into does its own
  // detection.
  const bool openapi = format && *format == import::ImportFormat::OpenApi;
  auto folder = import_into(*workspace, *text);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (openapi) {
    // Recorded so that the collection can be re-synced from the same address later.
    auto meta = model::disk::load_collection_meta(*folder);
    if (!meta) return std::unexpected(std::move(meta.error()));
    // Only an OpenAPI import records the URL, and collection_sync_openapi refuses a collection
    // without it.
    meta->openapi_url = url;
    // If saving the meta fails, the new folder has already been written and stays.
    if (auto saved = model::disk::save_collection_meta(*folder, *meta); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
  }
  return open_and_watch(app, state, *folder);
}

std::expected<std::vector<RequestEntryDto>, AppError> request_import(const std::string& source) {
  auto format = import::detect_format(source);
  if (!format) return std::unexpected(std::move(format.error()));
  // Any format other than cURL or a Bruno request is refused, even when detect_format recognises
  // it.
  if (*format != import::ImportFormat::Curl && *format != import::ImportFormat::BrunoRequest) {
    return std::unexpected(AppError::new_("import_error",
                                          "paste a cURL command or a Bruno .bru request to add a request; collections "
                                          "are imported with Import as collection"));
  }
  auto imported = import::import_collection(*format, source);
  if (!imported) return std::unexpected(std::move(imported.error()));
  std::vector<RequestEntryDto> out;
  out.reserve(imported->requests.size());
  // Paths become text as in load_dto; the requests are moved out of the import result, which is
  // not used again.
  for (auto& e : imported->requests) out.push_back({relative_path_string(e.path), std::move(e.request)});
  return out;
}

std::expected<CollectionDto, AppError> environment_import(const std::string& root, const std::string& source_path) {
  auto folder = existing_dir(root);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto file = existing_file(source_path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto text = read_source_file(*file);
  if (!text) return std::unexpected(std::move(text.error()));
  auto environment = import::import_environment(*text);
  if (!environment) return std::unexpected(std::move(environment.error()));
  // The imported environment is saved with no previous name, unlike environment_save.
  if (auto saved = model::disk::save_environment(*folder, *environment); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return load_dto(*folder);
}

std::expected<ExportResultDto, AppError> collection_export_docs(const std::string& root, const std::string& destination,
                                                                const std::string& format) {
  auto folder = existing_dir(root);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // The destination is checked before the collection is loaded, so a bad path fails without
  // reading the folder.
  auto file = export_destination(destination);
  if (!file) return std::unexpected(std::move(file.error()));
  auto collection = model::disk::load_collection(*folder);
  if (!collection) return std::unexpected(std::move(collection.error()));
  // The answer carries the resolved file path, not the destination as typed; warnings stay empty
  // for Markdown.
  ExportResultDto result{path_text(*file), {}};
  std::string text;
  if (format == "openapi") {
    auto document = export_::openapi::openapi_yaml(*collection);
    if (!document) return std::unexpected(std::move(document.error()));
    text = std::move(document->text);
    result.warnings = std::move(document->warnings);
  } else if (format == "markdown") {
    text = export_::markdown::collection_markdown(*collection);
  } else {
    // Any other format, including a different letter case, is refused before anything is written.
    return std::unexpected(AppError::new_("export_error", "unknown export format '" + format + "'"));
  }
  if (auto written = write_export_file(*file, text); !written) return std::unexpected(std::move(written.error()));
  return result;
}

std::expected<SyncResultDto, AppError> collection_sync_openapi(const std::string& root) {
  auto folder = existing_dir(root);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto collection = model::disk::load_collection(*folder);
  if (!collection) return std::unexpected(std::move(collection.error()));
  if (!collection->meta.openapi_url) {
    return std::unexpected(AppError::new_("openapi_url_missing", "this collection was not imported from an OpenAPI URL"));
  }
  auto text = http::download_text(*collection->meta.openapi_url);
  if (!text) return std::unexpected(std::move(text.error()));
  auto imported = import::import_collection(import::ImportFormat::OpenApi, *text);
  if (!imported) return std::unexpected(std::move(imported.error()));
  SyncResultDto result;
  // Each entry that merge_operations answers is saved at its path, and its request name is
  // recorded in added; a failing save stops the sync, and the entries saved before it stay on
  // disk.
  for (const auto& entry : import::sync::merge_operations(collection->requests, *imported)) {
    if (auto saved = model::disk::save_request(*folder, entry.path, entry.request); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    result.added.push_back(entry.request.name);
  }
  // The collection is reloaded after all saves, so the answer shows the folder as written.
  auto dto = load_dto(*folder);
  if (!dto) return std::unexpected(std::move(dto.error()));
  result.collection = std::move(*dto);
  return result;
}

Commands import_command_entries() {
  // Each handler reads its named arguments under the page's camelCase keys, such as sourcePath,
  // and answers the function's result as JSON.
  return {
      {"import_file",
       [](AppState& state, AppHandle& app, const Args& args) {
         KV_ARG(source, args.text("sourcePath"));
         KV_ARG(root, args.text("root"));
         return json_answer(import_file(app, state, *source, *root));
       }},
      {"import_source",
       [](AppState& state, AppHandle& app, const Args& args) {
         KV_ARG(source, args.text("source"));
         KV_ARG(root, args.text("root"));
         return json_answer(import_source(app, state, *source, *root));
       }},
      {"import_url",
       [](AppState& state, AppHandle& app, const Args& args) {
         KV_ARG(url, args.text("url"));
         KV_ARG(root, args.text("root"));
         return json_answer(import_url(app, state, *url, *root));
       }},
      {"request_import",
       [](AppState&, AppHandle&, const Args& args) {
         KV_ARG(source, args.text("source"));
         return json_answer(request_import(*source));
       }},
      {"environment_import",
       [](AppState&, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(source, args.text("sourcePath"));
         return json_answer(environment_import(*root, *source));
       }},
      {"collection_export_docs",
       [](AppState&, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(destination, args.text("destination"));
         KV_ARG(format, args.text("format"));
         return json_answer(collection_export_docs(*root, *destination, *format));
       }},
      {"collection_sync_openapi",
       [](AppState&, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         return json_answer(collection_sync_openapi(*root));
       }},
  };
}

}  // namespace korvane::desktop::commands
