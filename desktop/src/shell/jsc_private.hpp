#pragma once
// Entry points that libjavascriptcoregtk exports but does not declare in its public headers.
#include <JavaScriptCore/JavaScript.h>
#include <jsc/jsc.h>

// The engine's own context behind a JSCContext (a C++ function of the library's GLib layer).
JSGlobalContextRef jscContextGetJSContext(JSCContext* context);

extern "C" {
// A full collection of the context's virtual machine, swept before it returns.
JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);
}
