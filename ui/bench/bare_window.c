/* The floor of the start-up benchmark: a bare GTK window with one WebKitGTK view showing a one-line
 * page. It prints the time (ms since the epoch) of the page's first frame, then keeps running. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

/* The first animation frame stores a two-element array on window: element 0 is epoch milliseconds
   (timeOrigin plus now), element 1 is milliseconds since the page's time origin. */
static const char *kPage =
    "<!doctype html><html><body><p>Korvane</p><script>"
    "requestAnimationFrame(() => { window.firstFrame = [performance.timeOrigin + performance.now(), performance.now()]; });"
    "</script></body></html>";

static gboolean poll_frame(gpointer view);

static void on_frame(GObject *view, GAsyncResult *result, gpointer data) {
  (void)data;
  JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  /* Until that frame has run, window.firstFrame is undefined, and a failed evaluation gives NULL;
     both fall to the retry branch. */
  if (value && jsc_value_is_array(value)) {
    JSCValue *at = jsc_value_object_get_property_at_index(value, 0);
    JSCValue *page = jsc_value_object_get_property_at_index(value, 1);
    printf("interactive %.3f %.3f\n", jsc_value_to_double(at), jsc_value_to_double(page));
    g_object_unref(at);
    g_object_unref(page);
    fflush(stdout);
  } else {
    /* Poll again 5 ms later; each retry arms one timeout, so only one evaluation is pending at a
       time. */
    g_timeout_add(5, poll_frame, view);
  }
  if (value) g_object_unref(value);
}

static gboolean poll_frame(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "window.firstFrame", -1, NULL, NULL, NULL, on_frame, NULL);
  /* One-shot: the next poll is scheduled by on_frame, not by repeating this source. */
  return G_SOURCE_REMOVE;
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  /* Polling starts only once loading finishes; called directly, so its return value is ignored. */
  if (event == WEBKIT_LOAD_FINISHED) poll_frame(view);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
