#pragma once
// OpenAPI 3.x and Swagger 2.0 documents (JSON or YAML): one request per operation, with example
// bodies and one example response generated from the document.
#include <expected>
#include <string_view>

#include "error.hpp"
#include "import/import.hpp"

namespace korvane::import::openapi {

// "import_error" "invalid OpenAPI document" for unreadable text, "no paths in OpenAPI document"
// without a "paths" mapping.
std::expected<ImportedCollection, AppError> parse(std::string_view text);

}  // namespace korvane::import::openapi
