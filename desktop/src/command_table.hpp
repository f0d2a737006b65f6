#pragma once
// The shape every command group shares: each file under commands/ lists its own commands (argument
// decoding beside the handler) and the dispatcher only merges the lists.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "args.hpp"
#include "dispatch.hpp"
#include "error.hpp"

namespace korvane::desktop {

using Handler = Reply (*)(AppState&, AppHandle&, const Args&);

struct Command {
  std::string_view name;
  Handler run;
};
using Commands = std::vector<Command>;

inline Reply refused(std::string text) { return Reply{false, nlohmann::ordered_json(std::move(text))}; }
inline Reply failed(const AppError& error) { return Reply{false, error.to_json()}; }

template <class T, class ToJson>
Reply answer(const std::expected<T, AppError>& result, ToJson to) {
  if (!result) return failed(result.error());
  return Reply{true, to(*result)};
}

// The answer of a command whose value its record's own `to_json` writes.
template <class T>
Reply json_answer(const std::expected<T, AppError>& result) {
  return answer(result, [](const T& value) { return to_json(value); });
}

// A handler with nothing to return answers null.
inline Reply null_answer(const std::expected<void, AppError>& result) {
  if (!result) return failed(result.error());
  return Reply{true, nlohmann::ordered_json()};
}

// Arguments are decoded in the command's declared order; the first refusal ends the invocation
// before the handler runs.
#define KV_ARG(name, expr)  \
  auto name = (expr);       \
  if (!name) return refused(std::move(name.error()));

// A name listed by two commands would leave one of them unreachable: the first such name, refused.
std::expected<void, std::string> check_unique_names(const std::vector<Commands>& groups);

namespace commands {
// One list per group, each defined beside its handlers.
Commands settings_command_entries();
Commands request_command_entries();
Commands update_command_entries();
Commands tls_command_entries();
Commands cookie_command_entries();
Commands collection_command_entries();
Commands workspace_command_entries();
Commands import_command_entries();
Commands mock_command_entries();
Commands sync_command_entries();
// Listed with the collection group.
Commands request_file_command_entries();
Commands environment_command_entries();
// Listed with the workspace group.
Commands secret_command_entries();
Commands bundle_command_entries();
}  // namespace commands

}  // namespace korvane::desktop
