#pragma once
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::desktop {

// What a command handler may ask of the running shell: events to the page, a restart, and
// carrying a large text to the page beside a reply.
// The window shell implements it; tests use a recording fake.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Delivers `payload` to the page's listeners of `event` (on the main thread).
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Delivers each of `payloads` to the listeners of `event`, in order, in one hand-over to the
  // page, so that the page takes them in one go; `delivered` runs (on any thread) once it has.
  virtual void emit_each(std::string_view event, const std::vector<nlohmann::ordered_json>& payloads,
                         std::function<void()> delivered) {
    for (const auto& payload : payloads) emit(event, payload);
    if (delivered) delivered();
  }
  // Ends the application and starts the executable again.
  virtual void restart() = 0;
  // Whether the shell hands a reply's carried text (Reply::carried) to the page beside the
  // reply's JSON; a shell that does not gets every text inside the JSON.
  virtual bool carries_texts() const { return false; }
};

}  // namespace korvane::desktop
