/* Preloaded into the app by the start-up benchmark (LD_PRELOAD): when the app starts loading its
 * page, the same first-frame report the bare window makes is attached to its view. So the app runs
 * as a user starts it, without a WebDriver session (which costs memory and time the floor does not
 * pay), and is timed by the same code as the floor. Its web and network processes start without it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

#include "first_frame.h"

__attribute__((constructor)) static void keep_out_of_children(void) { unsetenv("LD_PRELOAD"); }

void webkit_web_view_load_uri(WebKitWebView *view, const gchar *uri) {
  static void (*load)(WebKitWebView *, const gchar *);
  if (!load) load = (void (*)(WebKitWebView *, const gchar *))dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  report_first_frame(view);
  load(view, uri);
}
