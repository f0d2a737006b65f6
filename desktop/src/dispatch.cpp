#include "dispatch.hpp"

#include <map>

#include "app_handle.hpp"
#include "args.hpp"
#include "commands/request_commands.hpp"
#include "commands/request_send.hpp"
#include "commands/settings_commands.hpp"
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
