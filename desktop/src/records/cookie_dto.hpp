#pragma once
// A cookie as the cookie commands answer with it, and the cookie the page asks to set.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/cookie_jar.hpp"
#include "text/decode.hpp"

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

}  // namespace korvane::desktop::commands
