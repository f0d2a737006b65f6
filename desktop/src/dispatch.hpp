#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::desktop {

struct AppState;
class AppHandle;

// The page's text of a reply begins with the start for its outcome; the value's JSON text follows.
inline constexpr std::string_view kReplyValueStart = "{\"ok\":true,\"value\":";
inline constexpr std::string_view kReplyErrorStart = "{\"ok\":false,\"error\":";
constexpr std::string_view reply_start(bool ok) { return ok ? kReplyValueStart : kReplyErrorStart; }

// A text of a reply's value that travels beside the reply's JSON, as a string of its own: the
// value holds null under `key`, and the page's bridge puts the text there before the page sees
// the value. A large body is then neither escaped nor parsed on its way.
struct CarriedText {
  std::string key;
  std::string text;
};

// What the bridge sends back for one invocation: resolve with `value`, or reject with it
// (an AppError object, or the bridge's plain-text refusal as a JSON string).
struct Reply {
  Reply() = default;
  Reply(bool ok, nlohmann::ordered_json value) : ok(ok), value(std::move(value)) {}

  bool ok = false;
  nlohmann::ordered_json value;
  // When non-empty, the value was written as JSON text by the command itself and `value` is
  // unused: this is reply_start(ok), then that text. The start goes first so that the page's text
  // is this very buffer: a large value is never copied to put the start in front of it.
  std::string written;
  std::optional<CarriedText> carried;

  // The value's JSON text of a written reply.
  std::string_view written_value() const { return std::string_view(written).substr(reply_start(ok).size()); }
};

// A reply whose value `write(text)` appends to `text` as JSON (the text holds the reply's start).
// `length` is at least what it appends (and what the text may be closed with), so that the text is
// allocated once.
template <class Write>
Reply written_reply(bool ok, std::size_t length, Write&& write) {
  Reply reply(ok, nullptr);
  reply.written.reserve(reply_start(ok).size() + length);
  reply.written = reply_start(ok);
  std::forward<Write>(write)(reply.written);
  return reply;
}

// Runs the command `name` with the JSON object text `args`. Shell-independent, so every command
// is testable without a window. Blocks until the command has finished: the shell calls it on a
// worker thread per invocation, so commands run concurrently.
Reply dispatch(AppState& state, AppHandle& app, std::string_view name, std::string_view args);

// The same for an invocation whose payload is raw bytes instead of a JSON object; no command
// accepts one, so a known command is refused for its first argument.
Reply dispatch_bytes(AppState& state, AppHandle& app, std::string_view name);

// Whether `name` is a command of the table (exact bytes). The shell may answer unknown names at
// once, without a worker thread.
bool is_command(std::string_view name);

// Whether every command of the groups has a name of its own; start-up refuses a table that does not.
std::expected<void, std::string> check_command_table();

// The names of the table, for tests.
std::vector<std::string> command_names();

}  // namespace korvane::desktop
