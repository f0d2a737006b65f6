#include "shell/bridge.hpp"

#include <utility>

#include "shell/context.hpp"
#include "text/json.hpp"

namespace korvane::desktop::shell {
namespace {

// `__emit` is the native side's entry; it only reaches listeners of this page, so the page
// gains nothing by calling it itself. The page's world never sees the message channel: it hands
// each invocation to the bridge's own world as a DOM event carrying JSON text, so no frame and no
// script outside the app's top document can reach a command.
constexpr std::string_view kPageScript = R"JS((() => {
  'use strict';
  if (window.__KORVANE__) return;
  const listeners = new Map();
  const pending = new Map();
  // Replies arrive as JSON text: converting a native object into a page value would lose its key order.
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  let next = 0;

  document.addEventListener('korvane:reply', (event) => {
    let reply;
    try {
      reply = parse(event.detail);
    } catch (err) {
      return;
    }
    const waiting = reply && pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (typeof reply.failure === 'string') {
      waiting.reject(new Error(reply.failure));
      return;
    }
    try {
      const envelope = parse(reply.text);
      if (envelope && envelope.ok === true) waiting.resolve(envelope.value);
      else waiting.reject(envelope ? envelope.error : envelope);
    } catch (err) {
      waiting.reject(err);
    }
  });

  const invoke = (cmd, args) => {
    let request;
    try {
      const id = ++next;
      // A byte payload is never a command's arguments; the native side answers it with its refusal.
      const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      request = bytes ? { id, cmd: String(cmd), bytes: true } : { id, cmd: String(cmd), args: args === undefined ? {} : args };
      request = { id, text: stringify(request) };
    } catch (err) {
      return Promise.reject(err);
    }
    return new Promise((resolve, reject) => {
      pending.set(request.id, { resolve, reject });
      document.dispatchEvent(new CustomEvent('korvane:invoke', { detail: request.text }));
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

// Runs in the bridge's own world of the top document, the only place the channel exists.
constexpr std::string_view kChannelScript = R"JS((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvane;
  if (!channel) return;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  document.addEventListener('korvane:invoke', (event) => {
    let request;
    try {
      request = parse(event.detail);
    } catch (err) {
      return;
    }
    if (!request || typeof request.id !== 'number') return;
    const answer = (reply) => {
      reply.id = request.id;
      document.dispatchEvent(new CustomEvent('korvane:reply', { detail: stringify(reply) }));
    };
    let sent;
    try {
      sent = channel.postMessage(request.bytes ? { cmd: String(request.cmd), bytes: true } : { cmd: String(request.cmd), args: request.args });
    } catch (err) {
      answer({ failure: String(err && err.message !== undefined ? err.message : err) });
      return;
    }
    sent.then(
      (text) => answer({ text: String(text) }),
      (err) => answer({ failure: String(err && err.message !== undefined ? err.message : err) }));
  });
})();
)JS";

}  // namespace

bool is_app_uri(std::string_view uri) {
  const std::string prefix = std::string(kOrigin) + "/";
  return uri.starts_with(prefix) || uri == kOrigin;
}

std::string_view page_script() { return kPageScript; }
std::string_view channel_script() { return kChannelScript; }

std::string reply_envelope(const Reply& reply) {
  if (!reply.written.empty()) return reply.written + '}';
  // The prefix first and the value's text after it, into one buffer: a large value is neither
  // copied into an envelope object nor moved along to make room for the prefix.
  std::string out(reply_start(reply.ok));
  text::append_json_compact(out, reply.value);
  out += '}';
  return out;
}

std::string reply_envelope(Reply&& reply) {
  if (reply.written.empty()) return reply_envelope(std::as_const(reply));
  std::string out = std::move(reply.written);
  out += '}';
  return out;
}

std::string event_script(std::string_view event, const nlohmann::ordered_json& payload) {
  // JSON texts are valid script literals, so both go in as written.
  return "window.__KORVANE__&&window.__KORVANE__.__emit(" + text::json_compact(std::string(event)) + "," +
         text::json_compact(payload) + ");";
}

}  // namespace korvane::desktop::shell
