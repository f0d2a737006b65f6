/*
 * Exposes the default HTTP engine's cookie jar to the page as four commands. Each function first
 * asks jar_engine for the engine and answers "http_config_error" when the state holds none;
 * otherwise it runs one jar operation and passes its result or error back unchanged.
 * cookie_command_entries binds each command name to a handler that reads its named arguments and
 * wraps the function's answer, as JSON for the cookie list and as null for the three that only
 * change the jar.
 */
#include "commands/cookie_commands.hpp"
#include "command_table.hpp"

#include "state.hpp"

namespace korvane::desktop::commands {
namespace {

// The default engine is set once at start-up; a state without one has no jar to work on.
std::expected<const http::HttpProtocol*, AppError> jar_engine(const AppState& state) {
  if (!state.http) {
    return std::unexpected(
        AppError::new_("http_config_error", "cannot build HTTP client; check the network and TLS settings"));
  }
  // The pointer refers into state.http, so it stays valid only while the state keeps that engine.
  return &*state.http;
}

}  // namespace

std::expected<std::vector<CookieDto>, AppError> cookies_get(AppState& state, const std::string& url) {
  auto engine = jar_engine(state);
  if (!engine) return std::unexpected(engine.error());
  auto records = (*engine)->cookies_for(url);
  if (!records) return std::unexpected(records.error());
  std::vector<CookieDto> out;
  out.reserve(records->size());
  // Each jar record is converted to the page's cookie form, in the order the jar returned them.
  for (const auto& r : *records) out.push_back(CookieDto::from(r));
  return out;
}

std::expected<void, AppError> cookie_set(AppState& state, const std::string& url, const CookieInput& cookie) {
  auto engine = jar_engine(state);
  if (!engine) return std::unexpected(engine.error());
  return (*engine)->set_cookie(url, cookie.name, cookie.value, cookie.path, cookie.secure, cookie.http_only);
}

// Deleting names the cookie by domain, path and name rather than by a URL.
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
         return json_answer(cookies_get(state, *url));
       }},
      {"cookie_set",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(url, args.text("url"));
         // Unlike the text arguments, the cookie is a structured argument decoded by
         // decode_cookie_input.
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
