#pragma once
// Fetching a document (an import source, an OpenAPI file) as text, and the reason phrases of
// status codes that its messages use.
#include <expected>
#include <string>
#include <string_view>

#include "error.hpp"
#include "protocol.hpp"

namespace korvane::http {

// The standard reason phrase of a status code, "<unknown status code>" for others.
std::string_view reason_phrase(int status);

// Fetches an http or https document and returns its body as UTF-8 text (lossy).
std::expected<std::string, AppError> download_text(std::string_view url,
                                                   const protocol::CancelToken& cancel = protocol::CancelToken());

}  // namespace korvane::http
