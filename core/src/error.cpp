/*
 * Builds AppError records and renders them three ways. display gives "code: message", debug gives
 * JSON-quoted fields with Some/None for the detail, and to_json gives an ordered object. The io
 * and yaml constructors fix the code, put the path (through path_text) into the message and keep
 * the platform's error text as the detail. io_error_text routes errno-based codes through
 * os_error_text, so every OS error carries its number.
 */
#include "error.hpp"

#include <cstring>

#include "text/json.hpp"
#include "text/utf8.hpp"

namespace korvane {

AppError AppError::new_(std::string_view code, std::string message) {
  return AppError{std::string(code), std::move(message), std::nullopt};
}

AppError AppError::with_detail(std::string_view code, std::string message, std::string detail) {
  return AppError{std::string(code), std::move(message), std::move(detail)};
}

AppError AppError::io(const std::filesystem::path& path, std::string io_error) {
  return with_detail("io_error", "cannot access " + path_text(path), std::move(io_error));
}

AppError AppError::io(const std::filesystem::path& path, const std::error_code& ec) {
  return io(path, io_error_text(ec));
}

AppError AppError::yaml(const std::filesystem::path& path, std::string yaml_error) {
  return with_detail("yaml_invalid", "invalid YAML in " + path_text(path), std::move(yaml_error));
}

std::string AppError::display() const { return code + ": " + message; }

std::string AppError::debug() const {
  // JSON quoting escapes quotes, backslashes and control characters, so the debug line stays one
  // line.
  const auto quoted = [](const std::string& s) { return text::json_compact(nlohmann::ordered_json(s)); };
  std::string out = "AppError { code: " + quoted(code) + ", message: " + quoted(message) + ", detail: ";
  out += detail ? "Some(" + quoted(*detail) + ")" : std::string("None");
  out += " }";
  return out;
}

nlohmann::ordered_json AppError::to_json() const {
  nlohmann::ordered_json j;
  j["code"] = code;
  j["message"] = message;
  // A missing detail becomes null rather than an absent key, so the object always has the same
  // three keys.
  j["detail"] = detail ? nlohmann::ordered_json(*detail) : nlohmann::ordered_json(nullptr);
  return j;
}

std::string path_text(const std::filesystem::path& path) { return text::lossy_utf8(path.native()); }

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(errnum) + ")";
}

std::string io_error_text(const std::error_code& ec) {
  // Both categories hold errno values, so both go through strerror_r. Any other category gets its
  // own message, with no "(os error N)" suffix.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

}  // namespace korvane
