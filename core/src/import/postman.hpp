#pragma once
// Postman v2.0 / v2.1 collections and Postman environment or globals exports.
#include <expected>
#include <string>
#include <string_view>

#include "error.hpp"
#include "import/import.hpp"
#include "model/environment.hpp"
#include "text/node.hpp"

namespace korvane::import::postman {

// A collection text; "import_error" when it is not JSON or a request cannot be read.
std::expected<ImportedCollection, AppError> parse(std::string_view text);
// An environment or globals export text.
std::expected<model::Environment, AppError> parse_environment(std::string_view text);

// A header list (entries or "Name: value" lines) as a map; disabled entries left out.
model::TextMap parse_headers(const text::Node* value);
// Null: "", a string: itself, anything else: its compact JSON text.
std::string scalar_string(const text::Node* value);
// Every "/"-piece ":name" becomes "{{name}}".
std::string template_path_vars(std::string_view url);
// The text before the first "?" or "#".
std::string_view strip_query_and_fragment(std::string_view url);

}  // namespace korvane::import::postman
