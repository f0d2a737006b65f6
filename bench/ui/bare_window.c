/* The floors of the start-up benchmark: a bare GTK window with one WebKitGTK view showing a one-line
 * page or, given the folder of the built page (ui/dist), that page served from a scheme of its own
 * without the desktop shell. It prints the time (ms since the epoch) of the page's first frame
 * (the built page's "korvane:interactive" mark), then keeps running. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *kPage =
    "<!doctype html><html><body><p>Korvane</p><script>"
    "requestAnimationFrame(() => { window.firstFrame = [performance.timeOrigin + performance.now(), performance.now()]; });"
    "</script></body></html>";

static const char *kFrame =
    "(() => { const mark = performance.getEntriesByName('korvane:interactive')[0];"
    " return mark ? [performance.timeOrigin + mark.startTime, mark.startTime] : (window.firstFrame ?? null) })()";

static const char *page_folder = NULL;

static const char *mime_of(const char *path) {
  static const char *types[][2] = {{".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
                                   {".svg", "image/svg+xml"}, {".woff2", "font/woff2"}, {".png", "image/png"}};
  for (size_t i = 0; i < G_N_ELEMENTS(types); i++) {
    if (g_str_has_suffix(path, types[i][0])) return types[i][1];
  }
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
  gchar *file = strstr(path, "..") ? NULL : g_build_filename(page_folder, path, NULL);
  gchar *bytes = NULL;
  gsize size = 0;
  if (!file || !g_file_get_contents(file, &bytes, &size, NULL)) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  GInputStream *stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, mime_of(path));
  g_object_unref(stream);
  g_free(file);
}

static gboolean poll_frame(gpointer view);

static void on_frame(GObject *view, GAsyncResult *result, gpointer data) {
  (void)data;
  JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  if (value && jsc_value_is_array(value)) {
    JSCValue *at = jsc_value_object_get_property_at_index(value, 0);
    JSCValue *page = jsc_value_object_get_property_at_index(value, 1);
    printf("interactive %.3f %.3f\n", jsc_value_to_double(at), jsc_value_to_double(page));
    g_object_unref(at);
    g_object_unref(page);
    fflush(stdout);
  } else {
    g_timeout_add(5, poll_frame, view);
  }
  if (value) g_object_unref(value);
}

static gboolean poll_frame(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kFrame, -1, NULL, NULL, NULL, on_frame, NULL);
  return G_SOURCE_REMOVE;
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) poll_frame(view);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  if (argc > 1) page_folder = argv[1];
  WebKitWebContext *context = webkit_web_context_get_default();
  if (page_folder) {
    webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
  }
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (page_folder) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://app/index.html");
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
