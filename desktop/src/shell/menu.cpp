/*
 * Builds the GTK menu bar from a fixed model of standard roles and installs it in a slot above the
 * page. Each item's activate handler gets a heap-allocated Activation holding the target and the
 * role, and perform turns that role into a window action, a WebKit editing command or quitting the
 * main loop. All shortcuts go into one accel group stored on the window under a data key, so a
 * second install finds and removes the first one's group and widgets.
 */
#include "shell/menu.hpp"

#include <memory>

#include "shell/context.hpp"

namespace korvane::desktop::shell {
namespace {

// The window data key for the installed accel group, so a later install can detach it.
constexpr const char* kAccelsKey = "korvane-menu-accels";

MenuEntry item(MenuRole role, std::string label, std::string shortcut = {}) {
  return MenuEntry{false, role, std::move(label), std::move(shortcut)};
}
// The About role is filler: install_menu skips separators before connecting any handler.
MenuEntry separator() { return MenuEntry{true, MenuRole::About, {}, {}}; }

// The editing keys are the page's own: the web view already handles them in every text field and
// the code editor (with its own undo history), so the menu shows them without taking them over.
bool shortcut_only_shown(MenuRole role) {
  switch (role) {
    case MenuRole::Undo:
    case MenuRole::Redo:
    case MenuRole::Cut:
    case MenuRole::Copy:
    case MenuRole::Paste:
    case MenuRole::SelectAll: return true;
    default: return false;
  }
}

struct Activation {
  MenuTarget target;
  MenuRole role;
};

// False when the window is not realized (no GdkWindow yet), so Maximize or Fullscreen then
// switches the state on.
bool window_in(GtkWindow* window, GdkWindowState state) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & state) != 0;
}

// With a null view, the editing roles do nothing.
void edit(WebKitWebView* view, const char* command) {
  if (view) webkit_web_view_execute_editing_command(view, command);
}

void perform(const Activation& a) {
  GtkWindow* window = a.target.window;
  switch (a.role) {
    case MenuRole::About: {
      // Copied into strings so that c_str gives NUL-terminated text for the dialog's properties.
      const std::string name(kProductName), version(kVersion);
      gtk_show_about_dialog(window, "program-name", name.c_str(), "version", version.c_str(), nullptr);
      break;
    }
    // Hiding the only window is minimising it here: the platform has no application-wide hide.
    case MenuRole::Hide:
    case MenuRole::Minimize:
      if (window) gtk_window_iconify(window);
      break;
    case MenuRole::Quit: gtk_main_quit(); break;
    case MenuRole::Undo: edit(a.target.view, WEBKIT_EDITING_COMMAND_UNDO); break;
    case MenuRole::Redo: edit(a.target.view, WEBKIT_EDITING_COMMAND_REDO); break;
    case MenuRole::Cut: edit(a.target.view, WEBKIT_EDITING_COMMAND_CUT); break;
    case MenuRole::Copy: edit(a.target.view, WEBKIT_EDITING_COMMAND_COPY); break;
    case MenuRole::Paste: edit(a.target.view, WEBKIT_EDITING_COMMAND_PASTE); break;
    case MenuRole::SelectAll: edit(a.target.view, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case MenuRole::Maximize:
      if (!window) break;
      if (window_in(window, GDK_WINDOW_STATE_MAXIMIZED)) gtk_window_unmaximize(window);
      else gtk_window_maximize(window);
      break;
    case MenuRole::Fullscreen:
      if (!window) break;
      if (window_in(window, GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(window);
      else gtk_window_fullscreen(window);
      break;
  }
}

// Data is the Activation connected with this item. It lives until the handler is disconnected.
void on_activate(GtkMenuItem*, gpointer data) { perform(*static_cast<Activation*>(data)); }

}  // namespace

std::vector<Submenu> menu_model(std::string_view app_name) {
  const std::string name(app_name);
  return {
      {name,
       {item(MenuRole::About, "_About " + name), separator(), item(MenuRole::Hide, "_Hide " + name, "<Primary>h"),
        separator(), item(MenuRole::Quit, "_Quit " + name, "<Primary>q")}},
      {"Edit",
       {item(MenuRole::Undo, "_Undo", "<Primary>z"), item(MenuRole::Redo, "_Redo", "<Primary><Shift>z"), separator(),
        item(MenuRole::Cut, "Cu_t", "<Primary>x"), item(MenuRole::Copy, "_Copy", "<Primary>c"),
        item(MenuRole::Paste, "_Paste", "<Primary>v"), item(MenuRole::SelectAll, "Select _All", "<Primary>a")}},
      {"Window",
       {item(MenuRole::Minimize, "Mi_nimize", "<Primary>m"), item(MenuRole::Maximize, "_Maximize"),
        item(MenuRole::Fullscreen, "_Full Screen", "F11")}},
  };
}

std::expected<void, std::string> install_menu(const MenuTarget& target) {
  // The view may be null. Only the window and the slot are required.
  if (!target.window || !target.menu_slot) return std::unexpected(std::string("the main window has no menu slot"));

  // A menu installed before goes, with its shortcuts.
  if (auto* old = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(target.window), kAccelsKey))) {
    // Detaching stops the old shortcuts from firing. The group itself is unreffed when
    // set_data_full replaces the key below.
    gtk_window_remove_accel_group(target.window, old);
  }
  GList* children = gtk_container_get_children(GTK_CONTAINER(target.menu_slot));
  // Destroying the old bar also frees its items' Activation records through their destroy
  // notifiers.
  for (GList* child = children; child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
  g_list_free(children);

  GtkAccelGroup* accels = gtk_accel_group_new();
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& submenu : menu_model(kProductName)) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
    GtkWidget* menu = gtk_menu_new();
    // Without this, the accel labels of items bound by gtk_widget_add_accelerator would not show
    // their keys.
    gtk_menu_set_accel_group(GTK_MENU(menu), accels);
    for (const auto& entry : submenu.entries) {
      if (entry.separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* widget = gtk_menu_item_new_with_mnemonic(entry.label.c_str());
      if (!entry.shortcut.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(entry.shortcut.c_str(), &key, &mods);
        // A shortcut that gtk_accelerator_parse cannot read leaves key at 0. Destroying the bar
        // frees the submenus already attached to it, but the old menu is already gone, so the slot
        // ends up empty.
        if (key == 0) {
          gtk_widget_destroy(widget);
          gtk_widget_destroy(menu);
          gtk_widget_destroy(top);
          gtk_widget_destroy(bar);
          g_object_unref(accels);
          return std::unexpected("cannot read the shortcut " + entry.shortcut);
        }
        // Editing roles only draw the key on their label, so the keystroke still reaches the web
        // view. Every other role binds the key to activate through the group.
        if (shortcut_only_shown(entry.role)) {
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), key, mods);
        } else {
          gtk_widget_add_accelerator(widget, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
        }
      }
      // The destroy notifier frees this record when the widget is destroyed.
      auto* activation = new Activation{target, entry.role};
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), activation,
                            [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                            GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }

  // Activates the shortcuts. The window data then takes over the reference from
  // gtk_accel_group_new.
  gtk_window_add_accel_group(target.window, accels);
  g_object_set_data_full(G_OBJECT(target.window), kAccelsKey, accels, g_object_unref);
  // Packed without expanding, so the bar keeps its natural height above the page.
  gtk_box_pack_start(target.menu_slot, bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  return {};
}

}  // namespace korvane::desktop::shell
