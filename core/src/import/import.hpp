#pragma once
// Importing collections from other tools: recognising a text's format, running its importer, and
// writing the imported collection into a folder.
//
// Every importer is a pure function from text (or, for Bruno, a folder) to an `ImportedCollection`;
// nothing is written until `write_collection`. Importers never return warnings: what they drop or
// change is noted as one English line in the notes of the request (or collection) concerned.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "model/collection.hpp"
#include "model/environment.hpp"
#include "model/request.hpp"
#include "text/node.hpp"

namespace korvane::import {

// The format of a text, as `detect_format` recognises it.
enum class ImportFormat : std::uint8_t {
  PostmanCollection = 0,
  PostmanEnvironment = 1,
  OpenApi = 2,       // OpenAPI 3 or Swagger 2.0, JSON or YAML
  Insomnia = 3,      // v4 export or v5 collection, JSON or YAML
  Curl = 4,          // a curl command line
  BrunoRequest = 5,  // one .bru request
};

// One imported request and its file path inside the new collection ("/"-joined, ending ".yaml").
struct ImportEntry {
  std::string path;
  model::Request request;
  bool operator==(const ImportEntry&) const = default;
};

// The result of one import, before anything is written.
struct ImportedCollection {
  std::string name;
  std::string notes;
  model::Variables variables;
  std::optional<model::Auth> auth;
  std::vector<model::Environment> environments;
  std::vector<ImportEntry> requests;  // in the order the importer walked them (and writes them)
  model::Script script;
  bool operator==(const ImportedCollection&) const = default;
};

// Folders an import may nest its requests in: the loader reads no deeper.
inline constexpr std::size_t kMaxImportDepth = 32;

// The format of `text`, or "unknown_format". A document that nests deeper than the readers take is
// refused for that: "import_error" "document nests too deeply: recursion limit exceeded".
std::expected<ImportFormat, AppError> detect_format(std::string_view text);

// Runs the importer of `format` on `text`. A Postman environment is refused ("import_error"):
// environments go through `import_environment`.
std::expected<ImportedCollection, AppError> import_collection(ImportFormat format, std::string_view text);

// Imports the Bruno collection whose root folder (the one holding bruno.json) is `folder`.
std::expected<ImportedCollection, AppError> import_bruno_dir(const std::filesystem::path& folder);

// A Postman environment or globals export as one environment.
std::expected<model::Environment, AppError> import_environment(std::string_view text);

// Creates `folder` (parents too; an existing folder is fine) and writes collection.yaml, every
// request (each under the request write lock) and every environment, in that order. The first
// failure stops and is returned; what was written stays (the caller removes a folder it made).
// An import whose folders nest deeper than the loader reads is refused before anything is written;
// a blank collection name (which the metadata writer refuses) is replaced by the folder's name.
std::expected<void, AppError> write_collection(const std::filesystem::path& folder,
                                               const ImportedCollection& imported);

// ---- helpers the importers share ----

// The refusal of an import whose request `path` lies deeper than kMaxImportDepth folders.
AppError too_deep(std::string_view path);

// The file path of a request called `name` in `folder` ("" for the collection root): the file slug
// of the name (cut to kMaxSlugBytes) with ".yaml", or with "-2", "-3", … when `used` already holds the path. The chosen
// path is added to `used`.
std::string entry_path(std::set<std::string>& used, std::string_view folder, std::string_view name);

// One of the seven methods (trimmed, any letter case), else "import_error" "unsupported method 'X'".
std::expected<model::Method, AppError> parse_method(std::string_view text);

// The body of a GraphQL request: {query, variables?}. `variables` is any JSON-like node: a string is
// parsed as JSON when it can be; null, blank texts and empty objects give no variables.
text::Value graphql_body(std::string_view query, const text::Node* variables);

}  // namespace korvane::import
