#pragma once
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "dispatch.hpp"

namespace korvane::desktop::shell {

// The window operations the page may ask of the shell besides the application's commands: its
// close requests and closing, focus changes, the native open and save dialogs, a message box and
// the application's version. They reach the shell through the same channel as the commands (so
// only the app's own top document can call them) and run on the main thread, where GTK lives.
inline constexpr std::string_view kShellPrefix = "shell_";
inline constexpr std::string_view kCloseRequestedEvent = "window:close-requested";
inline constexpr std::string_view kFocusEvent = "window:focus";

bool is_shell_operation(std::string_view name);

class WindowOps {
 public:
  using Emit = std::function<void(std::string_view, const nlohmann::ordered_json&)>;
  using Answer = std::function<void(Reply)>;

  // Connects the window's delete and focus signals; `emit` hands an event to the page.
  void attach(GtkWindow* window, Emit emit);

  // A new page (or a crashed one) has not asked to guard closing: the close button works again.
  void reset_guard() { guarded_ = false; }

  // End-to-end tests only: the next file dialog answers this path (or cancels, for an empty
  // text) without showing itself, since a driver cannot reach a native dialog.
  void queue_test_answer(std::string path) { test_answers_.push_back(std::move(path)); }

  // Runs one operation on the main thread; `answer` is called exactly once, maybe later (dialogs).
  void run(const std::string& name, const std::string& args, Answer answer);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data);

  GtkWindow* window_ = nullptr;
  Emit emit_;
  // While the page guards closing, a close request goes to the page instead of ending the window.
  bool guarded_ = false;
  // Set by the page's destroy: the one close that passes the guard.
  bool closing_ = false;
  std::deque<std::string> test_answers_;
};

}  // namespace korvane::desktop::shell
