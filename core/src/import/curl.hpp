#pragma once
// A pasted curl command line as requests: one per URL, with the method, headers, query parameters,
// auth, body and multipart parts its options describe. Only text is read: an option naming a file
// becomes a warning in the request notes, and no file is ever opened.
#include <expected>
#include <string>
#include <string_view>

#include "error.hpp"
#include "import/import.hpp"

namespace korvane::import::curl {

// A collection named "curl-import"; "import_error" for quoting faults, unknown options and the like.
std::expected<ImportedCollection, AppError> parse(std::string_view text);

// Percent-encoding of every UTF-8 byte except ASCII letters, digits and "-", "_", ".", "~".
std::string percent_encode(std::string_view text);

}  // namespace korvane::import::curl
