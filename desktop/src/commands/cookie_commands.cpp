#include "commands/cookie_commands.hpp"
#include "command_table.hpp"

#include "state.hpp"

namespace korvane::desktop::commands {
namespace {

constexpr text::Field kCookieInputFields[] = {
    {"name", true}, {"value", true}, {"path", true}, {"secure", true}, {"httpOnly", true}};

// The default engine is set once at start-up; a state without one has no jar to work on.
std::expected<const http::HttpProtocol*, AppError> jar_engine(const AppState& state) {
  if (!state.http) {
    return std::unexpected(
        AppError::new_("http_config_error", "cannot build HTTP client; check the network and TLS settings"));
  }
  return &*state.http;
}

}  // namespace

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

std::expected<std::vector<CookieDto>, AppError> cookies_get(AppState& state, const std::string& url) {
  auto engine = jar_engine(state);
  if (!engine) return std::unexpected(engine.error());
  auto records = (*engine)->cookies_for(url);
  if (!records) return std::unexpected(records.error());
  std::vector<CookieDto> out;
  out.reserve(records->size());
  for (const auto& r : *records) out.push_back(CookieDto::from(r));
  return out;
}

std::expected<void, AppError> cookie_set(AppState& state, const std::string& url, const CookieInput& cookie) {
  auto engine = jar_engine(state);
  if (!engine) return std::unexpected(engine.error());
  return (*engine)->set_cookie(url, cookie.name, cookie.value, cookie.path, cookie.secure, cookie.http_only);
}

std::expected<void, AppError> cookie_delete(AppState& state, const std::string& domain, const std::string& path,
                                            const std::string& name) {
  auto engine = jar_engine(state);
  if (!engine) return std::unexpected(engine.error());
  return (*engine)->delete_cookie(domain, path, name);
}

std::expected<void, AppError> cookies_clear(AppState& state, const std::string& url) {
  auto engine = jar_engine(state);
  if (!engine) return std::unexpected(engine.error());
  return (*engine)->clear_cookies_for(url);
}

Commands cookie_command_entries() {
  return {
      {"cookies_get",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(url, args.text("url"));
         return answer(cookies_get(state, *url), [](const std::vector<CookieDto>& list) { return to_json(list); });
       }},
      {"cookie_set",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(url, args.text("url"));
         KV_ARG(cookie, args.required<CookieInput>("cookie", decode_unrepeated<CookieInput, decode_cookie_input>));
         return null_answer(cookie_set(state, *url, *cookie));
       }},
      {"cookie_delete",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(domain, args.text("domain"));
         KV_ARG(path, args.text("path"));
         KV_ARG(name, args.text("name"));
         return null_answer(cookie_delete(state, *domain, *path, *name));
       }},
      {"cookies_clear",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(url, args.text("url"));
         return null_answer(cookies_clear(state, *url));
       }},
  };
}

}  // namespace korvane::desktop::commands
