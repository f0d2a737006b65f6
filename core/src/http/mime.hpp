#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvane::http::mime {

// The media type commonly used for the file's extension, else "application/octet-stream".
std::string guess_from_path(const std::filesystem::path& path);

// Checks "type/subtype" with optional ";name=value" parameters (tokens or quoted strings);
// the error says what is wrong.
std::expected<void, std::string> check_media_type(std::string_view text);

}  // namespace korvane::http::mime
