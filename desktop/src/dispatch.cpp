#include "dispatch.hpp"

#include <map>

#include "app_handle.hpp"
#include "args.hpp"
#include "commands/cookie_commands.hpp"
#include "commands/request_commands.hpp"
#include "commands/request_send.hpp"
#include "commands/settings_commands.hpp"
#include "commands/tls_commands.hpp"
#include "commands/update_commands.hpp"
#include "state.hpp"

namespace korvane::desktop {
namespace {

using Handler = Reply (*)(AppState&, AppHandle&, const Args&);

Reply refused(std::string text) { return Reply{false, nlohmann::ordered_json(std::move(text))}; }
Reply failed(const AppError& error) { return Reply{false, error.to_json()}; }

template <class T, class ToJson>
Reply answer(const std::expected<T, AppError>& result, ToJson to) {
  if (!result) return failed(result.error());
  return Reply{true, to(*result)};
}

nlohmann::ordered_json settings_json(const AppSettings& s) { return to_json(s); }

// A handler with nothing to return answers null.
Reply null_answer(const std::expected<void, AppError>& result) {
  if (!result) return failed(result.error());
  return Reply{true, nlohmann::ordered_json()};
}

// Arguments are decoded in the command's declared order; the first refusal ends the invocation
// before the handler runs.
#define KV_ARG(name, expr)                            \
  auto name = (expr);                                 \
  if (!name) return refused(std::move(name.error()));

const std::map<std::string, Handler, std::less<>>& table() {
  static const std::map<std::string, Handler, std::less<>> handlers = {
      {"settings_get",
       [](AppState& state, AppHandle&, const Args&) { return answer(commands::settings_get(state), settings_json); }},
      {"collections_root_set",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         return answer(commands::collections_root_set(state, *root), settings_json);
       }},
      {"onboarding_use_default",
       [](AppState& state, AppHandle& app, const Args&) {
         return answer(commands::onboarding_use_default(state, app), settings_json);
       }},
      {"request_send",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(request, args.required<model::Request>("request", model::request::decode_request));
         KV_ARG(environment, args.optional_text("environment"));
         KV_ARG(globals, args.required<model::Variables>("globals", model::environment::decode_variables));
         KV_ARG(runtime, args.text_map("runtime"));
         KV_ARG(send_id, args.text("sendId"));
         return answer(commands::request_send(state, commands::SendArgs{std::move(*root), std::move(*request),
                                                                        std::move(*environment), std::move(*globals),
                                                                        std::move(*runtime), std::move(*send_id)}),
                       [](const commands::HttpResponseDto& dto) { return dto.to_json(); });
       }},
      {"request_cancel",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(send_id, args.text("sendId"));
         return Reply{true, nlohmann::ordered_json(commands::request_cancel(state, *send_id))};
       }},
      {"update_check",
       [](AppState&, AppHandle& app, const Args&) {
         return answer(commands::update_check(app), [](const std::optional<commands::UpdateInfoDto>& info) {
           return info ? commands::to_json(*info) : nlohmann::ordered_json();
         });
       }},
      {"update_install",
       [](AppState&, AppHandle& app, const Args&) {
         // On success the shell is already restarting; the page never sees this answer.
         auto installed = commands::update_install(app);
         if (!installed) return failed(installed.error());
         return Reply{true, nlohmann::ordered_json()};
       }},
      {"tls_profile_save",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(profile, args.required<TlsProfile>("profile", decode_unrepeated<TlsProfile, decode_tls_profile>));
         return answer(commands::tls_profile_save(state, *profile), settings_json);
       }},
      {"tls_profile_delete",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(domain, args.text("domain"));
         return answer(commands::tls_profile_delete(state, *domain), settings_json);
       }},
      {"cookies_get",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(url, args.text("url"));
         return answer(commands::cookies_get(state, *url),
                       [](const std::vector<commands::CookieDto>& list) { return commands::to_json(list); });
       }},
      {"cookie_set",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(url, args.text("url"));
         KV_ARG(cookie, args.required<commands::CookieInput>("cookie", decode_unrepeated<commands::CookieInput, commands::decode_cookie_input>));
         return null_answer(commands::cookie_set(state, *url, *cookie));
       }},
      {"cookie_delete",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(domain, args.text("domain"));
         KV_ARG(path, args.text("path"));
         KV_ARG(name, args.text("name"));
         return null_answer(commands::cookie_delete(state, *domain, *path, *name));
       }},
      {"cookies_clear",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(url, args.text("url"));
         return null_answer(commands::cookies_clear(state, *url));
       }},
  };
  return handlers;
}

#undef KV_ARG

Reply not_found(std::string_view name) { return refused("Command " + std::string(name) + " not found"); }

}  // namespace

Reply dispatch(AppState& state, AppHandle& app, std::string_view name, std::string_view args) {
  const auto it = table().find(name);
  if (it == table().end()) return not_found(name);
  return it->second(state, app, Args(name, args));
}

Reply dispatch_bytes(AppState& state, AppHandle& app, std::string_view name) {
  const auto it = table().find(name);
  if (it == table().end()) return not_found(name);
  return it->second(state, app, Args::bytes_payload(name));
}

bool is_command(std::string_view name) { return table().contains(name); }

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const auto& [name, handler] : table()) names.push_back(name);
  return names;
}

}  // namespace korvane::desktop
