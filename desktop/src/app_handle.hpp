#pragma once
#include <string_view>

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
  // Ends the application and starts the executable again.
  virtual void restart() = 0;
  // Whether the shell hands a reply's carried text (Reply::carried) to the page beside the
  // reply's JSON; a shell that does not gets every text inside the JSON.
  virtual bool carries_texts() const { return false; }
};

}  // namespace korvane::desktop
