#pragma once
// The collection as an OpenAPI 3.0.3 document: one operation per request file.
#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "model/collection.hpp"

namespace korvane::export_::openapi {

using Value = text::Value;

struct Document {
  Value document;
  std::vector<std::string> warnings;
};

struct YamlDocument {
  std::string text;
  std::vector<std::string> warnings;
};

// The document and the warnings (skipped duplicates, examples left out).
Document collection_openapi(const model::Collection& collection);

// The document written as YAML. Error: "export_error" "cannot serialize OpenAPI document".
std::expected<YamlDocument, AppError> openapi_yaml(const model::Collection& collection);

// One operation. `schemes` is the document's security-scheme mapping, updated in place (a name
// stored again keeps its place and takes the new definition). `warnings` receives a line for each
// example left out; `where` names the operation in it ("GET /users").
Value operation(const model::Request& request, const std::string& operation_id, const std::string& tag,
                const std::vector<std::string>& path_parameters, Value& schemes, std::vector<std::string>& warnings,
                const std::string& where = {});

// A mapping with the given entries, in that order.
Value map(std::vector<std::pair<std::string, Value>> entries);
// "type" → "string".
Value string_schema();

}  // namespace korvane::export_::openapi
