/*
 * Converts jar cookies into the records the page lists, and reads the cookie the page asks to set.
 */
#include "records/cookie_dto.hpp"

namespace korvane::desktop::commands {
namespace {

// This order fixes the indices decode_cookie_input switches on; all five are required.
constexpr text::Field kCookieInputFields[] = {
    {"name", true}, {"value", true}, {"path", true}, {"secure", true}, {"httpOnly", true}};

}  // namespace

// Domain and session come only from the jar's record; the page's input carries neither.
CookieDto CookieDto::from(const http::CookieRecord& r) {
  return CookieDto{r.name, r.value, r.domain, r.path, r.secure, r.http_only, r.session};
}

nlohmann::ordered_json to_json(const CookieDto& c) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["name"] = c.name;
  j["value"] = c.value;
  j["domain"] = c.domain;
  j["path"] = c.path;
  j["secure"] = c.secure;
  j["httpOnly"] = c.http_only;
  j["session"] = c.session;
  return j;
}

nlohmann::ordered_json to_json(const std::vector<CookieDto>& cookies) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& c : cookies) j.push_back(to_json(c));
  return j;
}

// Each value is read by its field index; the reader is given the field list with every key marked
// required.
CookieInput decode_cookie_input(text::Reader& r, const text::Node& node) {
  CookieInput out;
  r.record(node, "struct CookieInput", kCookieInputFields, [&](size_t i, const text::Node& v) {
    switch (i) {
      case 0: out.name = r.text(v); break;
      case 1: out.value = r.text(v); break;
      case 2: out.path = r.text(v); break;
      case 3: out.secure = r.boolean(v); break;
      case 4: out.http_only = r.boolean(v); break;
    }
  });
  return out;
}

}  // namespace korvane::desktop::commands
