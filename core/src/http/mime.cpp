/*
 * Maps a file path's extension to a media type through a fixed table, and checks that a media-type
 * string has the form type/subtype followed by optional ";name=value" parameters. The check walks
 * the string with one index, using token to skip runs of token characters, and returns a
 * description of the first problem it meets. A parameter value is either a token or a quoted
 * string with backslash escapes.
 */
#include "http/mime.hpp"

#include <algorithm>
#include <utility>

#include "text/ascii.hpp"

namespace korvane::http::mime {
namespace {

// guess_from_path searches this table in order; its keys are lower-case extensions without the
// dot.
constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
    {"7z", "application/x-7z-compressed"}, {"avif", "image/avif"},
    {"bin", "application/octet-stream"},   {"bmp", "image/bmp"},
    {"css", "text/css"},                   {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"gif", "image/gif"},                  {"gz", "application/gzip"},
    {"htm", "text/html"},                  {"html", "text/html"},
    {"ico", "image/x-icon"},               {"ics", "text/calendar"},
    {"jpeg", "image/jpeg"},                {"jpg", "image/jpeg"},
    {"js", "text/javascript"},             {"json", "application/json"},
    {"jsonld", "application/ld+json"},     {"md", "text/markdown"},
    {"mjs", "text/javascript"},            {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},                  {"mpeg", "video/mpeg"},
    {"oga", "audio/ogg"},                  {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},                  {"otf", "font/otf"},
    {"pdf", "application/pdf"},            {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rar", "application/vnd.rar"},        {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},              {"tar", "application/x-tar"},
    {"tif", "image/tiff"},                 {"tiff", "image/tiff"},
    {"ttf", "font/ttf"},                   {"txt", "text/plain"},
    {"wasm", "application/wasm"},          {"wav", "audio/wav"},
    {"weba", "audio/webm"},                {"webm", "video/webm"},
    {"webp", "image/webp"},                {"woff", "font/woff"},
    {"woff2", "font/woff2"},               {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml"},                   {"yaml", "application/yaml"},
    {"zip", "application/zip"},
};

// Returns the index just past the run of token characters starting at i, or i itself when s[i] is
// not one; callers compare the result with i to detect an empty token.
std::size_t token(std::string_view s, std::size_t i) {
  while (i < s.size() && text::ascii_is_token_char(s[i])) ++i;
  return i;
}

}  // namespace

// Example: "Report.PDF" has extension ".PDF", trimmed to "PDF", lowered to "pdf" and found as
// "application/pdf". A path with no extension, or an extension not in the table, yields
// "application/octet-stream".
std::string guess_from_path(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // extension() includes the leading dot when it is not empty.
  if (!ext.empty()) ext.erase(0, 1);
  ext = text::ascii_lowercase(ext);
  for (const auto& [e, type] : kByExtension)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

// Example: "text/plain; charset=utf-8" passes with type "text", subtype "plain" and one parameter.
// Trailing spaces or tabs are accepted, and an empty string fails at the type token.
std::expected<void, std::string> check_media_type(std::string_view s) {
  std::size_t i = token(s, 0);
  if (i == 0) return std::unexpected("invalid token in media type");
  if (i == s.size() || s[i] != '/') return std::unexpected("a slash (/) was missing between the type and subtype");
  std::size_t j = token(s, i + 1);
  if (j == i + 1) return std::unexpected("invalid token in media subtype");
  i = j;
  // Each pass skips spaces and tabs, then either finishes at the end of the string or requires one
  // ";name=value" parameter.
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i == s.size()) return {};
    if (s[i] != ';') return std::unexpected("invalid character in media type");
    ++i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    j = token(s, i);
    if (j == i) return std::unexpected("invalid parameter name in media type");
    if (j == s.size() || s[j] != '=') return std::unexpected("a parameter was missing its equals sign");
    i = j + 1;
    if (i < s.size() && s[i] == '"') {
      // A quoted string holds no control character but tab: a CR or LF would end the part's
      // header line and start another.
      auto text_char = [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); };
      ++i;
      while (i < s.size() && s[i] != '"') {
        // A backslash skips to the escaped character, which is still checked as text. A backslash
        // as the last character moves i past the end, so it is reported as unterminated.
        if (s[i] == '\\') ++i;
        if (i < s.size() && !text_char(static_cast<unsigned char>(s[i])))
          return std::unexpected("invalid character in quoted parameter value");
        ++i;
      }
      if (i >= s.size()) return std::unexpected("unterminated quoted parameter value");
      ++i;
    } else {
      // An unquoted value must be a non-empty token.
      j = token(s, i);
      if (j == i) return std::unexpected("invalid parameter value in media type");
      i = j;
    }
  }
}

}  // namespace korvane::http::mime
