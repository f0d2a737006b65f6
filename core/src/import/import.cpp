/*
 * Recognises an import text's format, runs the matching importer, and writes an ImportedCollection
 * into a collection folder; it also holds helpers the importers share. detect_format tries two
 * textual shapes first (a curl command, a Bruno request), then reads the text as a document and
 * checks key markers in a fixed order. write_collection checks depth and path before creating
 * anything, then saves metadata, requests and environments in that order.
 */
#include "import/import.hpp"

#include <system_error>

#include "files/paths.hpp"
#include "import/bruno.hpp"
#include "import/curl.hpp"
#include "import/doc.hpp"
#include "import/insomnia.hpp"
#include "import/openapi.hpp"
#include "import/postman.hpp"
#include "model/names.hpp"
#include "model/store.hpp"
#include "text/ascii.hpp"
#include "text/json.hpp"
#include "text/white_space.hpp"

namespace korvane::import {

namespace fs = std::filesystem;

namespace {

AppError unknown_format() {
  return AppError::new_("unknown_format",
                        "cannot detect format (supported: Postman v2.x collection or environment, OpenAPI 3, "
                        "Swagger 2.0, Insomnia v4/v5, Bruno .bru request, cURL)");
}

// Folders above the request file of `path`.
size_t folder_depth(std::string_view path) {
  // Counts "/" separators: "a/b/get.yaml" gives 2, a root file 0.
  size_t depth = 0;
  for (const char c : path) depth += c == '/';
  return depth;
}

}  // namespace

std::expected<ImportFormat, AppError> detect_format(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  // rest begins at the first non-white character but keeps trailing white space; "curlx" is not
  // taken for curl.
  const std::string_view rest = trimmed.empty() ? trimmed : text.substr(static_cast<size_t>(trimmed.data() - text.data()));
  if (rest == "curl" || rest.starts_with("curl ") || rest.starts_with("curl\t")) return ImportFormat::Curl;
  if (bruno::looks_like_request(rest)) return ImportFormat::BrunoRequest;

  auto root = doc::read_any(rest);
  // The depth failure is recognised by text::kJsonTooDeep anywhere in either reader's message.
  if (!root && root.error().find(text::kJsonTooDeep) != std::string::npos) {
    // The format may well be a known one; what stops the import is the depth, and that is said.
    return std::unexpected(AppError::with_detail("import_error", "document nests too deeply: " + std::string(text::kJsonTooDeep),
                                                 std::move(root.error())));
  }
  // A null tree or a non-mapping root counts as unknown.
  if (!root || !*root) return std::unexpected(unknown_format());
  const doc::Node* d = root->get();
  if (!doc::is_map(d)) return std::unexpected(unknown_format());

  // The first marker that matches decides, so a document with both "openapi" and a Postman
  // info.schema is OpenApi. Only string values match, through string_of.
  if (const auto* v = doc::string_of(doc::find(d, "openapi")); v && v->starts_with("3.")) return ImportFormat::OpenApi;
  if (const auto* v = doc::string_of(doc::find(d, "swagger")); v && *v == "2.0") return ImportFormat::OpenApi;
  if (const auto* v = doc::string_of(doc::find(d, "_type")); v && *v == "export") return ImportFormat::Insomnia;
  if (const auto* v = doc::string_of(doc::find(d, "type")); v && v->starts_with("collection.insomnia.rest/")) {
    return ImportFormat::Insomnia;
  }
  if (const auto* info = doc::find(d, "info"); doc::is_map(info)) {
    if (const auto* v = doc::string_of(doc::find(info, "schema")); v && v->find("postman") != std::string::npos) {
      return ImportFormat::PostmanCollection;
    }
  }
  if (doc::has(d, "_postman_variable_scope")) return ImportFormat::PostmanEnvironment;
  // Any "item" key disqualifies this environment shape.
  if (doc::is_seq(doc::find(d, "values")) && doc::has(d, "name") && !doc::has(d, "item")) {
    return ImportFormat::PostmanEnvironment;
  }
  return std::unexpected(unknown_format());
}

std::expected<ImportedCollection, AppError> import_collection(ImportFormat format, std::string_view text) {
  // PostmanEnvironment breaks to the refusal below, as would any value outside the enumerators.
  switch (format) {
    case ImportFormat::PostmanCollection: return postman::parse(text);
    case ImportFormat::PostmanEnvironment: break;
    case ImportFormat::OpenApi: return openapi::parse(text);
    case ImportFormat::Insomnia: return insomnia::parse(text);
    case ImportFormat::Curl: return curl::parse(text);
    case ImportFormat::BrunoRequest: return bruno::parse(text);
  }
  return std::unexpected(AppError::new_(
      "import_error", "this file is a Postman environment: use Import environment on the target collection"));
}

std::expected<ImportedCollection, AppError> import_bruno_dir(const fs::path& folder) { return bruno::parse_dir(folder); }

std::expected<model::Environment, AppError> import_environment(std::string_view text) {
  return postman::parse_environment(text);
}

std::expected<void, AppError> write_collection(const fs::path& folder, const ImportedCollection& imported) {
  // A collection the loader could not read again is never written.
  for (const auto& entry : imported.requests) {
    // Every request is checked before the folder exists, so a too-deep import leaves nothing on
    // disk.
    if (folder_depth(entry.path) > kMaxImportDepth) return std::unexpected(too_deep(entry.path));
  }
  if (files::holds_nul(folder)) {
    return std::unexpected(AppError::io(folder, std::string(files::kNulInPath)));
  }
  std::error_code ec;
  // An existing folder is not an error; failures come through ec, not exceptions.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(AppError::io(folder, ec));

  model::CollectionMeta meta;
  meta.name = imported.name;
  // The metadata writer refuses a blank name, and a source may give one ("name": ""): the folder,
  // named after the import, names the collection then.
  if (text::trim_white_space(meta.name).empty()) {
    // lexically_normal keeps a trailing separator, leaving an empty filename: "out/api/" takes
    // "api" from its parent path.
    meta.name = path_text(fs::path(folder).lexically_normal().filename().empty()
                              ? fs::path(folder).lexically_normal().parent_path().filename()
                              : fs::path(folder).lexically_normal().filename());
    // A folder like "/" still names nothing, so a fixed name is used.
    if (text::trim_white_space(meta.name).empty()) meta.name = "imported-collection";
  }
  meta.notes = imported.notes;
  meta.variables = imported.variables;
  meta.auth = imported.auth;
  meta.script = imported.script;
  // A failure here returns before any request or environment is written.
  if (auto saved = model::disk::save_collection_meta(folder, meta); !saved) return saved;

  for (const auto& entry : imported.requests) {
    if (auto saved = model::disk::save_request_checked(folder, entry.path, entry.request, std::nullopt); !saved) {
      return saved;
    }
  }
  for (const auto& environment : imported.environments) {
    if (auto saved = model::disk::save_environment_as(folder, std::nullopt, environment); !saved) return saved;
  }
  return {};
}

AppError too_deep(std::string_view path) {
  return AppError::new_("import_error", "folders nest deeper than " + std::to_string(kMaxImportDepth) +
                                            " levels: " + std::string(path));
}

// Collisions compare whole paths, so one name in two folders gets no suffix; a second same-named
// request in "api" gets "-2", a third "-3".
std::string entry_path(std::set<std::string>& used, std::string_view folder, std::string_view name) {
  const std::string stem = model::disk::file_slug(name);
  const std::string prefix = folder.empty() ? std::string() : std::string(folder) + "/";
  std::string candidate = prefix + stem + ".yaml";
  for (unsigned n = 2; used.contains(candidate); ++n) candidate = prefix + stem + "-" + std::to_string(n) + ".yaml";
  used.insert(candidate);
  return candidate;
}

// The error message shows the text as given, with ASCII letters upper-cased: "purge" is reported
// as 'PURGE'.
std::expected<model::Method, AppError> parse_method(std::string_view text) {
  if (auto m = model::request::parse_method(text)) return *m;
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return std::unexpected(AppError::new_("import_error", "unsupported method '" + upper + "'"));
}

text::Value graphql_body(std::string_view query, const text::Node* variables) {
  using text::Node;
  text::Value body = text::Value::map();
  body.add("query", text::Value::of_string(std::string(query)));

  doc::NodePtr parsed;
  const Node* chosen = nullptr;
  // A string holding JSON contributes its parsed tree, which parsed keeps alive until to_value. A
  // string that is not JSON stays a string value: "id=1" gives the variables "id=1". A non-empty
  // object, any sequence or any non-null scalar is used as it stands.
  if (variables) {
    switch (variables->kind) {
      case Node::Kind::String:
        if (!text::trim_white_space(variables->text).empty()) {
          if (auto json = doc::read_json(variables->text); json && *json) {
            parsed = *json;
            // "{}" means no variables, like an empty object.
            if (!(parsed->kind == Node::Kind::Map && parsed->entries.empty())) chosen = parsed.get();
          } else {
            chosen = variables;
          }
        }
        break;
      case Node::Kind::Map:
        if (!variables->entries.empty()) chosen = variables;
        break;
      case Node::Kind::Bool:
      case Node::Kind::Int:
      case Node::Kind::UInt:
      case Node::Kind::Float:
      case Node::Kind::Seq: chosen = variables; break;
      case Node::Kind::Null: break;
    }
  }
  if (chosen) body.add("variables", doc::to_value(*chosen, true));
  return body;
}

}  // namespace korvane::import
