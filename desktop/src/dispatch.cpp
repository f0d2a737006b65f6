/*
 * Maps command names to their handlers and runs them. groups() gathers the entries of every
 * command group, and table() builds one map from them on first use. dispatch, dispatch_bytes and
 * is_command then look names up in that map. The map is a function-local static, so whichever
 * thread uses it first builds it, and it is built only once.
 */
#include "dispatch.hpp"

#include <map>
#include <set>

#include "command_table.hpp"

namespace korvane::desktop {
namespace {

using Table = std::map<std::string, Handler, std::less<>>;

std::vector<Commands> groups() {
  std::vector<Commands> all;
  for (auto group : {commands::settings_command_entries, commands::request_command_entries,
                     commands::update_command_entries, commands::tls_command_entries,
                     commands::cookie_command_entries, commands::collection_command_entries,
                     commands::workspace_command_entries, commands::import_command_entries,
                     commands::mock_command_entries, commands::sync_command_entries}) {
    all.push_back(group());
  }
  return all;
}

const Table& table() {
  static const Table handlers = [] {
    Table t;
    for (const auto& group : groups()) {
      // emplace leaves an existing entry in place, so a name listed twice keeps the handler of the
      // earlier group; check_command_table reports such a table instead.
      for (const auto& command : group) t.emplace(std::string(command.name), command.run);
    }
    return t;
  }();
  return handlers;
}

Reply not_found(std::string_view name) { return refused("Command " + std::string(name) + " not found"); }

}  // namespace

std::expected<void, std::string> check_unique_names(const std::vector<Commands>& groups) {
  std::set<std::string_view> seen;
  for (const auto& group : groups) {
    for (const auto& command : group) {
      if (!seen.insert(command.name).second) {
        return std::unexpected("command " + std::string(command.name) + " is listed twice");
      }
    }
  }
  return {};
}

std::expected<void, std::string> check_command_table() { return check_unique_names(groups()); }

Reply dispatch(AppState& state, AppHandle& app, std::string_view name, std::string_view args) {
  // The transparent comparator std::less<> lets a string_view be looked up without first building
  // a std::string.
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
  // Names come out in the map's byte order, not in the order of the groups.
  for (const auto& [name, handler] : table()) names.push_back(name);
  return names;
}

}  // namespace korvane::desktop
