/* Reports, once the view has loaded its page, the time of the page's first interactive frame on
 * standard output: "interactive <ms since the epoch> <ms since the page's time origin>". The
 * frame is the page's "korvane:interactive" mark, or for a page without one the first animation
 * frame it records in window.firstFrame. Shared by the bare window and the app's probe, so both
 * are measured the same way. */
#pragma once
#include <webkit2/webkit2.h>

void report_first_frame(WebKitWebView *view);
