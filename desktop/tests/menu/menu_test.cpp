// The application menu: its model, and the menu bar built into a real window on an X server of
// the test's own (Xvfb), skipped where no X server can be had.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/menu.hpp"

// GTK's font setup keeps caches for the life of the process, which the leak checker of the
// sanitizer build would otherwise report when a test has opened a window.
extern "C" const char* __lsan_default_suppressions() {
  // The sanitizer's leak checker reads these newline-separated patterns and ignores leaks whose
  // stacks pass through the named libraries.
  return "leak:libfontconfig\nleak:libpango\nleak:libgtk-3\nleak:libgdk-3\n";
}

namespace korvane::desktop::shell {
namespace {

// The expected shape of one submenu: its title and the labels of its entries, in order.
struct Shape {
  std::string title;
  std::vector<std::string> labels;  // "-" for a separator
};

// Built once and shared by the model test and the window tests, so both check the same titles and
// labels.
const std::vector<Shape>& expected_menu() {
  static const std::vector<Shape> shape = {
      {"Korvane", {"About Korvane", "-", "Hide Korvane", "-", "Quit Korvane"}},
      {"Edit", {"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}},
      {"Window", {"Minimize", "Maximize", "Full Screen"}},
  };
  return shape;
}

// Removes every underscore, so "_Quit" compares as "Quit".
std::string without_mnemonic(std::string label) {
  std::erase(label, '_');
  return label;
}

TEST(MenuModel, HasThePlatformsEntriesInOrder) {
  const auto model = menu_model("Korvane");
  ASSERT_EQ(model.size(), expected_menu().size());
  for (size_t i = 0; i < model.size(); ++i) {
    SCOPED_TRACE(model[i].title);
    EXPECT_EQ(model[i].title, expected_menu()[i].title);
    std::vector<std::string> labels;
    // Separators become "-" so the list lines up with Shape's labels.
    for (const auto& e : model[i].entries) labels.push_back(e.separator ? "-" : without_mnemonic(e.label));
    EXPECT_EQ(labels, expected_menu()[i].labels);
  }
  // The standard shortcuts of the roles that have one.
  const std::vector<std::pair<MenuRole, std::string>> shortcuts = {
      {MenuRole::Quit, "<Primary>q"},  {MenuRole::Undo, "<Primary>z"},      {MenuRole::Redo, "<Primary><Shift>z"},
      {MenuRole::Cut, "<Primary>x"},   {MenuRole::Copy, "<Primary>c"},      {MenuRole::Paste, "<Primary>v"},
      {MenuRole::SelectAll, "<Primary>a"}, {MenuRole::Minimize, "<Primary>m"}, {MenuRole::Fullscreen, "F11"},
  };
  // Every entry with the role must carry the shortcut, and at least one such entry must exist.
  for (const auto& [role, shortcut] : shortcuts) {
    bool found = false;
    for (const auto& sub : model)
      for (const auto& e : sub.entries)
        if (!e.separator && e.role == role) {
          EXPECT_EQ(e.shortcut, shortcut);
          found = true;
        }
    EXPECT_TRUE(found) << shortcut;
  }
}

// An X server for this process, started once; none when Xvfb cannot run here.
class XServer {
 public:
  // The server is a function-local static. The first test to ask starts it, later tests reuse the
  // result, and its destructor runs at exit.
  static bool ready() {
    static XServer server;
    return server.ok_;
  }

 private:
  XServer() {
    // A display that is already set is used as it is, and no Xvfb is started.
    if (const char* display = std::getenv("DISPLAY"); display && *display) {
      ok_ = gtk_init_check(nullptr, nullptr);
      return;
    }
    // Xvfb writes its display number, ended by a newline, to the fd given with -displayfd. The
    // child keeps only the write end and the parent only the read end.
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
             static_cast<char*>(nullptr));
      // Reached only when execlp fails. _exit leaves without running the forked copy's exit
      // handlers.
      _exit(127);
    }
    // Closing the parent's write end lets read see end of file if Xvfb dies before writing. In
    // that case number stays empty and ok_ stays false.
    close(fds[1]);
    if (pid_ < 0) return;
    std::string number;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    if (number.empty()) return;
    // A number such as 99 becomes DISPLAY=:99, which gtk_init_check then opens.
    setenv("DISPLAY", (":" + number).c_str(), 1);
    ok_ = gtk_init_check(nullptr, nullptr);
  }
  ~XServer() {
    // Only a forked child is ended, and it is waited for so it does not stay a zombie.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid_ = -1;
  bool ok_ = false;
};

// gtk_container_get_children hands back a fresh list that the caller frees. The widgets in it are
// not owned here.
std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = list; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

// A shown top-level window holding an empty vertical box for the menu bar. Destroying the window
// also destroys the box.
struct Window {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* slot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  Window() {
    gtk_container_add(GTK_CONTAINER(window), slot);
    gtk_widget_show_all(window);
  }
  ~Window() { gtk_widget_destroy(window); }
  MenuTarget target() const { return MenuTarget{GTK_WINDOW(window), GTK_BOX(slot), nullptr}; }
};

TEST(MenuWindow, MenuBarShowsThreeSubmenusWithTheirEntries) {
  if (!XServer::ready()) GTEST_SKIP() << "no X server";
  Window w;
  ASSERT_TRUE(install_menu(w.target()));
  // The slot must still hold exactly one menu bar after two installs.
  ASSERT_TRUE(install_menu(w.target()));  // a second install replaces the first
  const auto bars = children_of(w.slot);
  ASSERT_EQ(bars.size(), 1u);
  ASSERT_TRUE(GTK_IS_MENU_BAR(bars[0]));
  const auto tops = children_of(bars[0]);
  ASSERT_EQ(tops.size(), 3u);
  for (size_t i = 0; i < tops.size(); ++i) {
    EXPECT_EQ(gtk_menu_item_get_label(GTK_MENU_ITEM(tops[i])), expected_menu()[i].title);
    EXPECT_TRUE(gtk_widget_is_sensitive(tops[i]));
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(tops[i]));
    ASSERT_NE(submenu, nullptr);
    std::vector<std::string> labels;
    for (GtkWidget* item : children_of(submenu)) {
      EXPECT_TRUE(gtk_widget_is_sensitive(item));
      labels.push_back(GTK_IS_SEPARATOR_MENU_ITEM(item) ? "-"
                                                        : without_mnemonic(gtk_menu_item_get_label(GTK_MENU_ITEM(item))));
    }
    EXPECT_EQ(labels, expected_menu()[i].labels);
  }
}

TEST(MenuWindow, QuitEndsTheEventLoop) {
  if (!XServer::ready()) GTEST_SKIP() << "no X server";
  Window w;
  ASSERT_TRUE(install_menu(w.target()));
  // The last entry of the first submenu is Quit Korvane, as the expected shape lists it.
  GtkWidget* korvane = gtk_menu_item_get_submenu(GTK_MENU_ITEM(children_of(children_of(w.slot)[0])[0]));
  GtkWidget* quit = children_of(korvane).back();
  // The idle source activates Quit only once gtk_main is running.
  g_idle_add(
      [](gpointer item) -> gboolean {
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        return G_SOURCE_REMOVE;
      },
      quit);
  // Should Quit do nothing, the loop is ended from here and the test fails.
  bool timed_out = false;
  const guint guard = g_timeout_add_seconds(
      5,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  gtk_main();
  // If Quit ended the loop, the guard is still pending and holds a pointer to the local flag. It
  // is removed before the flag goes out of scope.
  if (!timed_out) g_source_remove(guard);
  EXPECT_FALSE(timed_out);
}

}  // namespace
}  // namespace korvane::desktop::shell
