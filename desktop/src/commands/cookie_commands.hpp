#pragma once
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "http/cookie_jar.hpp"
#include "text/decode.hpp"

namespace korvane::desktop {
struct AppState;
}  // namespace korvane::desktop

namespace korvane::desktop::commands {

// One cookie of the jar as the page lists it.
struct CookieDto {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  bool secure = false;
  bool http_only = false;
  bool session = false;

  static CookieDto from(const http::CookieRecord& record);
  bool operator==(const CookieDto&) const = default;
};

// {"name","value","domain","path","secure","httpOnly","session"} in this order.
nlohmann::ordered_json to_json(const CookieDto& cookie);
nlohmann::ordered_json to_json(const std::vector<CookieDto>& cookies);

// The `cookie` argument of cookie_set; every key required, texts taken as sent.
struct CookieInput {
  std::string name;
  std::string value;
  std::string path;
  bool secure = false;
  bool http_only = false;
  bool operator==(const CookieInput&) const = default;
};

// Reads an object with the five keys (others ignored) or an array of exactly five values.
CookieInput decode_cookie_input(text::Reader& reader, const text::Node& node);

// Each runs one operation on the default engine's jar and answers its error unchanged.
std::expected<std::vector<CookieDto>, AppError> cookies_get(AppState& state, const std::string& url);
std::expected<void, AppError> cookie_set(AppState& state, const std::string& url, const CookieInput& cookie);
std::expected<void, AppError> cookie_delete(AppState& state, const std::string& domain, const std::string& path,
                                            const std::string& name);
std::expected<void, AppError> cookies_clear(AppState& state, const std::string& url);

}  // namespace korvane::desktop::commands
