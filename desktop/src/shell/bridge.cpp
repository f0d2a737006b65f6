#include "shell/bridge.hpp"

#include "shell/context.hpp"
#include "text/json.hpp"

namespace korvane::desktop::shell {
namespace {

// `__emit` is the native side's entry; it only reaches listeners of this page, so the page
// gains nothing by calling it itself.
constexpr std::string_view kUserScript = R"JS((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvane;
  if (!channel || window.__KORVANE__) return;
  const listeners = new Map();
  // Replies arrive as JSON text: converting a native object into a page value would lose its key order.
  const parse = JSON.parse;

  const invoke = (cmd, args) => {
    let sent;
    try {
      // A byte payload is never a command's arguments; the native side answers it with its refusal.
      const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      sent = channel.postMessage(bytes ? { cmd: String(cmd), bytes: true } : { cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (err) {
      return Promise.reject(err);
    }
    return sent.then((text) => {
      const reply = parse(text);
      if (reply && reply.ok === true) return reply.value;
      throw reply ? reply.error : reply;
    });
  };

  const listen = (event, handler) => {
    const name = String(event);
    const entry = { handler };
    let entries = listeners.get(name);
    if (!entries) listeners.set(name, (entries = new Set()));
    entries.add(entry);
    return () => {
      entries.delete(entry);
    };
  };

  const emit = (event, payload) => {
    const entries = listeners.get(event);
    if (!entries) return;
    for (const entry of Array.from(entries)) {
      try {
        entry.handler(payload);
      } catch (err) {
        console.error(err);
      }
    }
  };

  Object.defineProperty(window, '__KORVANE__', {
    value: Object.freeze({ invoke, listen, __emit: emit }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)JS";

}  // namespace

bool is_app_uri(std::string_view uri) {
  const std::string prefix = std::string(kOrigin) + "/";
  return uri.starts_with(prefix) || uri == kOrigin;
}

std::string_view user_script() { return kUserScript; }

std::string reply_envelope(const Reply& reply) {
  nlohmann::ordered_json envelope;
  envelope["ok"] = reply.ok;
  envelope[reply.ok ? "value" : "error"] = reply.value;
  return text::json_compact(envelope);
}

std::string event_script(std::string_view event, const nlohmann::ordered_json& payload) {
  // JSON texts are valid script literals, so both go in as written.
  return "window.__KORVANE__&&window.__KORVANE__.__emit(" + text::json_compact(std::string(event)) + "," +
         text::json_compact(payload) + ");";
}

}  // namespace korvane::desktop::shell
