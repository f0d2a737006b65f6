#pragma once
#include <expected>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace korvane::desktop::shell {

// Where the application menu goes: a slot above the page in the main window.
struct MenuTarget {
  GtkWindow* window;
  GtkBox* menu_slot;
  WebKitWebView* view;
};

// Builds the application menu into the slot, replacing whatever it held. Runs on the main thread
// during the setup step; the error is the shell's text of the first step that failed.
std::expected<void, std::string> install_menu(const MenuTarget& target);

}  // namespace korvane::desktop::shell
