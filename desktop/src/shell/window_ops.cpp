/*
 * Carries out the page's shell_ commands on the GTK window and reports close and focus events back
 * to it. attach must run first: it records the window through a weak pointer, which GTK clears on
 * destruction, and the emit callback that on_delete and on_focus call. run answers each command
 * through its Answer callback, at once or when a dialog responds. guarded_ and closing_ decide
 * whether a close request goes to the page.
 */
#include "shell/window_ops.hpp"

#include <memory>
#include <optional>

#include "shell/context.hpp"

namespace korvane::desktop::shell {
namespace {

using Json = nlohmann::ordered_json;

Reply refused(std::string text) { return Reply{false, std::move(text)}; }

// Gives `fallback` when the key is absent or not a string; a number such as 5 also yields the
// fallback.
std::string text_of(const Json& args, const char* key, std::string fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// True only for a JSON true; the string "true" or the number 1 read as false.
bool flag_of(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Filters are [{name, extensions: [..]}]; anything malformed is skipped rather than refused.
void add_filters(GtkFileChooser* chooser, const Json& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const auto& entry : *it) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_of(entry, "name", "Files").c_str());
    if (auto ext = entry.find("extensions"); ext != entry.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        // Each extension becomes a glob: "png" gives "*.png".
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

struct PendingDialog {
  WindowOps::Answer answer;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes ownership of the PendingDialog allocated in run, so it is freed on every response.
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  Json value = nullptr;
  // A cancelled or closed dialog still answers success, with null as the value, so the page can
  // tell "nothing chosen" from a failure.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      value = std::string(path);
      g_free(path);
    }
  }
  // Drops the reference gtk_file_chooser_native_new gave run, after the path was copied out.
  g_object_unref(dialog);
  pending->answer(Reply{true, value});
}

}  // namespace

bool is_shell_operation(std::string_view name) { return name.starts_with(kShellPrefix); }

void WindowOps::attach(GtkWindow* window, Emit emit) {
  window_ = window;
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window_));
  emit_ = std::move(emit);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), this);
}

gboolean WindowOps::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WindowOps*>(data);
  // Without the guard, or once shell_window_destroy has begun, FALSE lets GTK close the window as
  // usual.
  if (!self->guarded_ || self->closing_) return FALSE;
  // The page decides: it answers with shell_window_destroy, or keeps the window.
  self->emit_(kCloseRequestedEvent, Json::object());
  return TRUE;
}

gboolean WindowOps::on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* self = static_cast<WindowOps*>(data);
  Json payload = Json::object();
  payload["focused"] = event->in != 0;
  self->emit_(kFocusEvent, payload);
  return FALSE;
}

void WindowOps::run(const std::string& name, const std::string& args_text, Answer answer) {
  // Args that are not a JSON object, whether bad text or an array, count as empty, so every lookup
  // below falls back to its default.
  Json args = Json::parse(args_text, nullptr, false);
  if (!args.is_object()) args = Json::object();
  // Answered before the window check, so the version is still given after the window is gone.
  if (name == "shell_app_version") return answer(Reply{true, std::string(kVersion)});
  if (!window_) return answer(refused("the window is gone"));
  if (name == "shell_close_guard") {
    guarded_ = flag_of(args, "enabled");
    return answer(Reply{true, nullptr});
  }
  if (name == "shell_window_close") {
    // Raises a close request exactly as the title bar's close button does.
    gtk_window_close(window_);
    return answer(Reply{true, nullptr});
  }
  if (name == "shell_window_destroy") {
    // The page is answered before the window is destroyed; closing_ lets any later close request
    // through on_delete.
    closing_ = true;
    answer(Reply{true, nullptr});
    gtk_widget_destroy(GTK_WIDGET(window_));
    return;
  }
  // A queued test answer stands in for one dialog, first in first out; an empty path answers null,
  // as a cancel would.
  if ((name == "shell_dialog_open" || name == "shell_dialog_save") && !test_answers_.empty()) {
    std::string path = std::move(test_answers_.front());
    test_answers_.pop_front();
    return answer(Reply{true, path.empty() ? Json(nullptr) : Json(path)});
  }
  if (name == "shell_dialog_open" || name == "shell_dialog_save") {
    const bool save = name == "shell_dialog_save";
    // Only an open dialog can pick a folder: save ignores the directory flag, and a folder picker
    // gets no filters.
    const bool directory = !save && flag_of(args, "directory");
    const GtkFileChooserAction action =
        save ? GTK_FILE_CHOOSER_ACTION_SAVE
             : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(text_of(args, "title").c_str(), window_, action,
                                                               save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (auto suggested = text_of(args, "defaultPath"); !suggested.empty()) {
        gtk_file_chooser_set_current_name(chooser, suggested.c_str());
      }
    }
    if (!directory) add_filters(chooser, args);
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new PendingDialog{std::move(answer)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return;
  }
  if (name == "shell_message") {
    const std::string kind = text_of(args, "kind", "info");
    const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                : kind == "warning" ? GTK_MESSAGE_WARNING
                                                    : GTK_MESSAGE_INFO;
    // The text goes through "%s", so a % in the page's message is shown as written.
    GtkWidget* box = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                            text_of(args, "message").c_str());
    gtk_window_set_title(GTK_WINDOW(box), text_of(args, "title", std::string(kProductName)).c_str());
    auto* pending = new PendingDialog{std::move(answer)};
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                       std::unique_ptr<PendingDialog> p(static_cast<PendingDialog*>(data));
                       gtk_widget_destroy(GTK_WIDGET(d));
                       p->answer(Reply{true, nullptr});
                     }),
                     pending);
    gtk_widget_show(box);
    return;
  }
  // Any other name is refused with plain text rather than an error object.
  answer(refused("Command " + name + " not found"));
}

}  // namespace korvane::desktop::shell
