/* The floors of the start-up benchmark: a bare GTK window with one WebKitGTK view showing a one-line
 * page or, given the folder of the built page (ui/dist), that page served from a scheme of its own
 * without the desktop shell. It reports the page's first frame (first_frame.h), then keeps running. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "first_frame.h"

/* The page used when no folder is given. On its first animation frame it stores the time origin
   plus now, and now, in window.firstFrame. */
static const char *kPage =
    "<!doctype html><html><body><p>Korvane</p><script>"
    "requestAnimationFrame(() => { window.firstFrame = [performance.timeOrigin + performance.now(), performance.now()]; });"
    "</script></body></html>";

/* Set from argv[1]. While it is NULL, kPage is shown and the bench scheme is never registered. */
static const char *page_folder = NULL;

/* Picks a type by file-name suffix from a fixed table, and the first matching suffix wins. Any
   other file, such as a .json, is served as application/octet-stream. */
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
  /* The stream takes ownership of bytes and frees them with g_free, so only file is freed here.
     The local reference to the stream is dropped after finish. */
  GInputStream *stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, mime_of(path));
  g_object_unref(stream);
  g_free(file);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  if (argc > 1) page_folder = argv[1];
  /* The scheme is registered on the default context before the view is made and before any load. */
  WebKitWebContext *context = webkit_web_context_get_default();
  if (page_folder) {
    webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    /* bench is marked secure and CORS-enabled for the page's requests to its own scheme. */
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
  }
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  /* The report is attached before either load below starts. */
  report_first_frame(WEBKIT_WEB_VIEW(view));
  /* Closing the window ends gtk_main, which ends the program. Otherwise the program keeps running
     after the report. */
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
