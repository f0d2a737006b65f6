/*
 * Waits for the view's page to finish loading, then keeps asking the page for its interactive time
 * until it has one, and prints it. on_load starts a poll, poll_frame runs the script, and on_frame
 * either prints the two times or schedules another poll 5 ms later.
 */
#include "first_frame.h"

#include <stdio.h>

/* Gives an array [ms since the epoch, ms since the time origin] from the mark when the page set
   one, else window.firstFrame, else null. */
static const char *kFrame =
    "(() => { const mark = performance.getEntriesByName('korvane:interactive')[0];"
    " return mark ? [performance.timeOrigin + mark.startTime, mark.startTime] : (window.firstFrame ?? null) })()";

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
    /* The evaluation error is discarded, so a failed script is retried exactly like a null result. */
    g_timeout_add(5, poll_frame, view);
  }
  if (value) g_object_unref(value);
}

static gboolean poll_frame(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kFrame, -1, NULL, NULL, NULL, on_frame, NULL);
  /* Each timeout fires once; on_frame arms the next one only when no array came back. */
  return G_SOURCE_REMOVE;
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  /* Every finished load starts its own poll chain. */
  if (event == WEBKIT_LOAD_FINISHED) poll_frame(view);
}

void report_first_frame(WebKitWebView *view) { g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL); }
