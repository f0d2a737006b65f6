#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace korvane {

// The one error record of the system: travels unchanged from the failing call to the page.
struct AppError {
  std::string code;
  std::string message;
  std::optional<std::string> detail;

  static AppError new_(std::string_view code, std::string message);
  static AppError with_detail(std::string_view code, std::string message, std::string detail);
  // A failed file-system operation on `path`; `io_error` is the platform's text of the error.
  static AppError io(const std::filesystem::path& path, std::string io_error);
  static AppError io(const std::filesystem::path& path, const std::error_code& ec);
  // A YAML text that cannot be read from, or produced for, the file at `path`.
  static AppError yaml(const std::filesystem::path& path, std::string yaml_error);

  // "{code}: {message}"; the detail is not part of it.
  std::string display() const;
  // AppError { code: "…", message: "…", detail: Some("…") | None }
  std::string debug() const;
  // {"code":…,"message":…,"detail":… or null}
  nlohmann::ordered_json to_json() const;

  bool operator==(const AppError&) const = default;
};

// The path written as text, invalid UTF-8 shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The platform's rendering of an OS error: "No such file or directory (os error 2)".
std::string os_error_text(int errnum);
// The rendering of a std::error_code: os_error_text for system errors, else its message.
std::string io_error_text(const std::error_code& ec);
// The I/O error of a file read as text that is not valid UTF-8.
inline constexpr std::string_view kInvalidUtf8Stream = "stream did not contain valid UTF-8";

}  // namespace korvane
