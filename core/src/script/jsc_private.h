#pragma once
// Entry points that libjavascriptcoregtk exports but does not declare in its public headers.
#include <JavaScriptCore/JavaScript.h>

extern "C" {

// Called on the script's thread when the time limit has passed; returning true ends the script with
// an exception that no try/catch inside it can intercept. A null callback always ends it.
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);

// Limits the CPU time (in seconds) of each entry into the group's virtual machine.
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* context);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);

// Take and release the API lock of the context's virtual machine. The engine runs pending promise
// jobs when the outermost lock is released, so holding it across an evaluation lets the caller read
// the result before any such job can run.
JS_EXPORT void JSLock(JSContextRef ctx);
JS_EXPORT void JSUnlock(JSContextRef ctx);

}
