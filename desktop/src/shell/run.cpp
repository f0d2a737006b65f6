#include "shell/run.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app_handle.hpp"
#include "blocking.hpp"
#include "dispatch.hpp"
#include "error.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/jsc_private.hpp"
#include "shell/menu.hpp"
#include "shell/painting.hpp"
#include "shell/window_ops.hpp"
#include "state.hpp"
#include "text/utf8.hpp"

namespace korvane::desktop::shell {
namespace {

// End-to-end tests only: with --automation and KORVANE_TEST_HOOKS=1 in the environment, the page
// may ask the native side to emit an event ({event, payload}), so a test can watch one arrive
// from the native side. Without both, the name is an unknown command like any other.
constexpr std::string_view kTestEmitCommand = "__korvane_test_emit";
// Likewise: {path} is what the next native file dialog answers, without showing it.
constexpr std::string_view kTestDialogCommand = "__korvane_test_dialog_answer";

// Runs `work` on the main thread (the window event loop), from any thread.
void on_main_thread(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Hands the memory pages that lie wholly inside [from, to) back to the system; they read as zeros
// afterwards. For a text that is read no more there and is freed soon after.
void release_pages(const char* from, const char* to) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

// Text released at a time while its strings are made.
constexpr std::size_t kReleaseStep = 8 << 20;

// The strings of a carried text's pieces, as one array. The text is read once, front to back, and
// what has been read goes back to the system on the way, so that the text and its strings together
// take little more than one copy of it at any moment. Parts of `text` read as zeros afterwards: the
// caller drops it.
JSCValue* carried_pieces(JSCContext* context, std::string& text) {
  GPtrArray* strings = g_ptr_array_new_with_free_func(g_object_unref);
  const char* released = text.data();
  for (const std::string_view piece : utf8_pieces(text)) {
    GBytes* bytes = g_bytes_new_static(piece.data(), piece.size());
    g_ptr_array_add(strings, jsc_value_new_string_from_bytes(context, bytes));
    g_bytes_unref(bytes);
    const char* read = piece.data() + piece.size();
    if (static_cast<std::size_t>(read - released) >= kReleaseStep) {
      release_pages(released, read);
      released = read;
    }
  }
  JSCValue* array = jsc_value_new_array_from_garray(context, strings);
  g_ptr_array_unref(strings);
  return array;
}

// Carried texts from this size on are collected as soon as they are handed over. A smaller one's
// spent strings stay until the next reply, which builds its own in their memory instead of fresh
// pages: that is most of the cost of building them.
constexpr std::size_t kCollectedCarried = 64 << 20;

// Settles the page's invocation with `envelope`, and beside it the text the envelope carries, as
// strings of its own: a text inside JSON would be escaped, copied and parsed again on the way.
// Takes over the reply's and the context's references.
void answer_page(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& envelope,
                 std::optional<std::string> carried = std::nullopt) {
  JSCValue* value = jsc_value_new_string(context, envelope.c_str());
  const std::size_t carried_size = carried ? carried->size() : 0;
  if (carried) {
    JSCValue* pieces = carried_pieces(context, *carried);
    // The strings hold the text now; the reply's copy goes before the web view makes its own.
    carried.reset();
    JSCValue* pair = jsc_value_new_array(context, JSC_TYPE_VALUE, value, JSC_TYPE_VALUE, pieces, G_TYPE_NONE);
    g_object_unref(pieces);
    g_object_unref(value);
    value = pair;
  }
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
  // The web view has its own copy now: nothing would collect the spent strings before a later
  // reply makes more, so a large text would stay here whole until then. The collection runs from
  // the event loop, not from here: the collector also scans the stack, where the strings' frames
  // have just been.
  if (carried_size >= kCollectedCarried) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          JSSynchronousGarbageCollectForDebugging(jscContextGetJSContext(static_cast<JSCContext*>(data)));
          return G_SOURCE_REMOVE;
        },
        context, g_object_unref);
    return;
  }
  g_object_unref(context);
}

// Each command gets a thread of its own: a command may block for long (a send waits for the
// network), and one that is waiting must never hold up another, such as the cancel of a send.
// The threads are kept ones: an idle thread takes the command, a new one only when none is idle.
class CommandThreads {
 public:
  // False when no thread could be started.
  bool start(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      ++running_;
    }
    const auto started = spawn_detached([this, job = std::move(job)] {
      job();
      std::lock_guard lock(mutex_);
      if (--running_ == 0) idle_.notify_all();
    });
    if (started) return true;
    std::lock_guard lock(mutex_);
    --running_;
    return false;
  }

  // Waits until every started command has finished.
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

std::string executable_path(const char* argv0) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(argv0) : self.string();
}

class Shell final : public AppHandle {
 public:
  Shell(const EmbeddedFiles& files, bool automation, bool test_hooks, std::vector<std::string> args)
      : files_(files),
        automation_(automation),
        test_hooks_(test_hooks),
        args_(std::move(args)) {}

  // Commands that still run borrow the state, so they are waited for.
  ~Shell() override { commands_.wait_idle(); }

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    run_script(event_script(event, payload), nullptr);
  }

  void emit_each(std::string_view event, const std::vector<nlohmann::ordered_json>& payloads,
                 std::function<void()> delivered) override {
    run_script(events_script(event, payloads), std::move(delivered));
  }

  bool carries_texts() const override { return true; }

  void restart() override {
    on_main_thread([this] {
      std::vector<char*> argv;
      for (auto& a : args_) argv.push_back(a.data());
      argv.push_back(nullptr);
      GError* error = nullptr;
      // When the new process cannot start, this one stays, so the user keeps a window.
      if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
        std::fprintf(stderr, "cannot restart Korvane: %s\n", error->message);
        g_error_free(error);
        return;
      }
      gtk_main_quit();
    });
  }

  void create_window(const AppDirs& dirs);
  std::expected<void, std::string> setup(const AppDirs& dirs);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
  static WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer data);

  // Runs `script` in the page on the main thread; `delivered`, when given, runs once the view has
  // run it (or failed to, as when the page has gone), or at once without a view.
  void run_script(std::string script, std::function<void()> delivered);
  void serve(WebKitURISchemeRequest* request) const;
  gboolean receive(JSCValue* message, WebKitScriptMessageReply* reply);
  // `args` is absent when the page sent a raw byte payload instead of an object.
  Reply handle(const std::string& name, const std::optional<std::string>& args);

  EmbeddedFiles files_;
  bool automation_;
  bool test_hooks_;
  std::vector<std::string> args_;
  GtkWindow* window_ = nullptr;
  GtkBox* menu_slot_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<AppState> state_;
  WindowOps window_ops_;
  CommandThreads commands_;
};

void Shell::run_script(std::string script, std::function<void()> delivered) {
  on_main_thread([this, script = std::move(script), delivered = std::move(delivered)]() mutable {
    if (!view_) {
      if (delivered) delivered();
      return;
    }
    if (!delivered) {
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
      return;
    }
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
          GError* error = nullptr;
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
            g_object_unref(value);
          }
          if (error) g_error_free(error);
          (*done)();
        },
        new std::function<void()>(std::move(delivered)));
  });
}

void Shell::serve(WebKitURISchemeRequest* request) const {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::expected<ServedAsset, AssetFailure> served = std::unexpected(AssetFailure::NotFound);
  if (uri && is_app_uri(uri)) served = serve_asset(files_.assets, webkit_uri_scheme_request_get_path(request));
  if (!served && served.error() == AssetFailure::Corrupt) {
    std::fprintf(stderr, "embedded asset %s is damaged\n", uri);
  }
  auto* body = new std::string(served ? std::move(served->bytes) : std::string());
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  g_object_unref(stream);
  if (served) {
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(served->mime).c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<Shell*>(data)->serve(request);
}

// The view shows the app's own page only: links and scripts cannot take it to another origin
// (a dropped file would otherwise replace the page), and no second window is ever opened.
gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !is_app_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  return static_cast<Shell*>(data)->receive(message, reply);
}

gboolean Shell::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  const char* page = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!page || !is_app_uri(page)) {
    webkit_script_message_reply_return_error_message(reply, "message refused: not from the app's page");
    return TRUE;
  }
  std::optional<std::string> name;
  std::optional<std::string> args = "{}";
  if (jsc_value_is_object(message)) {
    JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
    if (jsc_value_is_string(cmd)) {
      char* text = jsc_value_to_string(cmd);
      name = text;
      g_free(text);
    }
    g_object_unref(cmd);
    JSCValue* bytes = jsc_value_object_get_property(message, "bytes");
    if (jsc_value_is_boolean(bytes) && jsc_value_to_boolean(bytes)) args.reset();
    g_object_unref(bytes);
    JSCValue* value = jsc_value_object_get_property(message, "args");
    if (args && !jsc_value_is_undefined(value)) {
      if (char* json = jsc_value_to_json(value, 0)) {
        args = json;
        g_free(json);
      }
    }
    g_object_unref(value);
  }
  if (!name) {
    webkit_script_message_reply_return_error_message(reply, "message refused: expected {cmd, args}");
    return TRUE;
  }

  // The command runs off the main thread; its reply goes back to the page on the main thread.
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);
  if (test_hooks_ && *name == kTestDialogCommand) {
    auto parsed = nlohmann::ordered_json::parse(args.value_or(""), nullptr, false);
    const bool valid = parsed.is_object() && parsed.contains("path") && parsed["path"].is_string();
    if (valid) window_ops_.queue_test_answer(parsed["path"].get<std::string>());
    answer_page(reply, context, reply_envelope(valid ? Reply{true, nullptr} : Reply{false, "test hook needs {path}"}));
    return TRUE;
  }
  if (is_shell_operation(*name)) {
    // Window operations touch GTK, so they stay on the main thread; dialogs answer later.
    window_ops_.run(*name, args.value_or("{}"),
                    [reply, context](Reply result) { answer_page(reply, context, reply_envelope(result)); });
    return TRUE;
  }
  const bool started = commands_.start([this, name = std::move(*name), args = std::move(args), reply, context] {
    Reply result = handle(name, args);
    std::optional<std::string> carried;
    if (result.carried) {
      // A string crosses only as well-formed UTF-8.
      carried = std::move(result.carried->text);
      if (!text::is_valid_utf8(*carried)) carried = text::lossy_utf8(*carried);
    }
    std::string envelope = reply_envelope(std::move(result));
    on_main_thread([reply, context, envelope = std::move(envelope), carried = std::move(carried)]() mutable {
      answer_page(reply, context, envelope, std::move(carried));
    });
  });
  if (!started) {
    answer_page(reply, context,
                reply_envelope(Reply{false, AppError::new_("internal_error", "cannot start a thread for the command").to_json()}));
  }
  return TRUE;
}

Reply Shell::handle(const std::string& name, const std::optional<std::string>& args) {
  if (test_hooks_ && name == kTestEmitCommand) {
    auto parsed = nlohmann::ordered_json::parse(args.value_or(""), nullptr, false);
    if (!parsed.is_object() || !parsed.contains("event") || !parsed["event"].is_string()) {
      return Reply{false, "test hook needs {event, payload}"};
    }
    emit(parsed["event"].get<std::string>(), parsed.value("payload", nlohmann::ordered_json()));
    return Reply{true, nullptr};
  }
  // A handler that throws is a defect; the page still gets an answer and the process goes on.
  try {
    return args ? dispatch(*state_, *this, name, *args) : dispatch_bytes(*state_, *this, name);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "command %s failed: %s\n", name.c_str(), e.what());
    return Reply{false, AppError::new_("internal_error", std::string("command failed: ") + e.what()).to_json()};
  } catch (...) {
    std::fprintf(stderr, "command %s failed\n", name.c_str());
    return Reply{false, AppError::new_("internal_error", "command failed").to_json()};
  }
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  webkit_application_info_set_version(info, 0, 3, 4);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), data);
}

WebKitWebView* Shell::on_create_automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view_;
}

void Shell::create_window(const AppDirs& dirs) {
  // Local storage and the rest of the view's data live under the data directory; without one
  // the page still runs, with data that ends with the process.
  WebKitWebsiteDataManager* data = nullptr;
  if (dirs.data) {
    data = webkit_website_data_manager_new("base-data-directory", (*dirs.data / "webview").c_str(),
                                           "base-cache-directory", (*dirs.data / "webview-cache").c_str(), nullptr);
  } else {
    std::fprintf(stderr, "web view data is not kept: %s\n", dirs.data.error().c_str());
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (automation_) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string channel(kChannel);
  const std::string world(kBridgeWorld);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), world.c_str());
  g_signal_connect(content, ("script-message-with-reply-received::" + channel).c_str(), G_CALLBACK(on_message),
                   this);
  const std::string origin_pattern = std::string(kOrigin) + "/*";
  const char* allow[] = {origin_pattern.c_str(), nullptr};
  const std::string page(page_script());
  WebKitUserScript* script = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string channel_source(channel_script());
  script = webkit_user_script_new_for_world(channel_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Under automation the page's console goes to standard output, where a failing test shows it.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, automation_);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "settings", settings, "is-controlled-by-automation", automation_, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_STARTED) static_cast<Shell*>(data)->window_ops_.reset_guard();
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     static_cast<Shell*>(data)->window_ops_.reset_guard();
                   }),
                   this);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(window);
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window_));
  gtk_window_set_role(window_, std::string(kMainWindow.label).c_str());
  gtk_window_set_title(window_, std::string(kProductName).c_str());
  gtk_window_set_default_size(window_, kMainWindow.width, kMainWindow.height);
  GdkGeometry limits{};
  limits.min_width = kMainWindow.min_width;
  limits.min_height = kMainWindow.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (files_.icon_rgba.size() == static_cast<size_t>(kIconSize * kIconSize * 4)) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(files_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize,
                                               kIconSize, kIconSize * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* menu_slot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  menu_slot_ = GTK_BOX(menu_slot);
  gtk_box_pack_start(GTK_BOX(column), menu_slot, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  window_ops_.attach(window_, [this](std::string_view event, const nlohmann::ordered_json& payload) {
    emit(event, payload);
  });
  // A close the view grants (a driver ending its session) ends the window, and with it the app.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window);

  webkit_web_view_load_uri(view_, std::string(kStartUri).c_str());
  gtk_widget_show_all(window);
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

std::expected<void, std::string> Shell::setup(const AppDirs& dirs) {
  if (auto table = check_command_table(); !table) return table;
  auto state = AppState::new_(dirs);
  if (!state) return std::unexpected(state.error().display());
  state_ = std::move(*state);
  return install_menu(MenuTarget{window_, menu_slot_, view_});
}

// The usual desktop soft limit of 1,024 open files is soon used up by the mock server's
// connections; like other servers and browsers, take all the hard limit allows.
void raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  rlimit wanted = limit;
  wanted.rlim_cur = limit.rlim_max;
#ifdef __APPLE__
  // macOS refuses more than OPEN_MAX for the soft limit, whatever the hard one says.
  if (wanted.rlim_cur > OPEN_MAX) wanted.rlim_cur = OPEN_MAX;
#endif
  if (wanted.rlim_cur > limit.rlim_cur) setrlimit(RLIMIT_NOFILE, &wanted);
}

}  // namespace

int run(int argc, char** argv, const EmbeddedFiles& files) {
  paint_with_cpu_without_gpu();
  raise_open_file_limit();
  std::vector<std::string> args(argv, argv + argc);
  if (!args.empty()) args[0] = executable_path(argv[0]);
  const bool automation = std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--automation") != args.end();
  const char* hooks = std::getenv("KORVANE_TEST_HOOKS");
  const bool test_hooks = automation && hooks && std::string_view(hooks) == "1";

  g_set_prgname("korvane-desktop");
  g_set_application_name(std::string(kProductName).c_str());
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running Korvane: cannot open the display\n");
    std::abort();
  }

  const AppDirs dirs = AppDirs::for_app(std::string(kIdentifier));
  Shell shell(files, automation, test_hooks, std::move(args));
  shell.create_window(dirs);
  if (auto ready = shell.setup(dirs); !ready) {
    std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
    std::abort();
  }
  gtk_main();
  return 0;
}

}  // namespace korvane::desktop::shell
