#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace korvane::desktop::shell {

// Where the application menu goes: a slot above the page in the main window.
struct MenuTarget {
  GtkWindow* window;
  GtkBox* menu_slot;
  WebKitWebView* view;
};

// The platform's standard roles the menu offers; the menu has no item of the program's own.
enum class MenuRole { About, Hide, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize, Maximize, Fullscreen };

struct MenuEntry {
  bool separator = false;
  MenuRole role = MenuRole::About;  // unused for a separator
  std::string label;                // the standard label, mnemonic marked with "_"
  std::string shortcut;             // the standard shortcut as GTK writes it ("<Primary>q"); may be empty
};

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};

// The menu bar's submenus in order: "Korvane", "Edit", "Window". The platform has no Services
// menu and no Hide Others / Show All, so those entries (and the separator that framed Services)
// are left out. `app_name` is the name the standard labels carry.
std::vector<Submenu> menu_model(std::string_view app_name);

// Builds the application menu into the slot, replacing whatever it held. Runs on the main thread
// during the setup step; the error is the shell's text of the first step that failed.
std::expected<void, std::string> install_menu(const MenuTarget& target);

}  // namespace korvane::desktop::shell
