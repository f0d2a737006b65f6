#include "shell/bridge.hpp"

#include <algorithm>
#include <utility>

#include "shell/context.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"

namespace korvane::desktop::shell {
namespace {

// `__emit` and `__emitEach` are the native side's entries; they only reach listeners of this page,
// so the page gains nothing by calling them itself. The page's world never sees the message
// channel: it hands each invocation to the bridge's own world as a DOM event carrying JSON text,
// so no frame and no script outside the app's top document can reach a command.
//
// A reply comes back as `korvane:text` events, then `korvane:reply` with "{id} {kind}": for
// "envelope" the first text is the envelope's JSON text and the others, when the envelope names a
// `carried` key, the pieces of that key's text; for "failure" the text is the failure's message.
// Texts cross as they are, never inside other JSON, so a large one is neither escaped nor copied
// again. A carried text stays in its pieces until the key is first read, when they are joined once;
// the key's getter has `head(chars)`, which gives {text, length}: at least the first `chars`
// characters (all of them when there are fewer) and the length of the whole, without that join.
constexpr std::string_view kPageScript = R"JS((() => {
  'use strict';
  if (window.__KORVANE__) return;
  const listeners = new Map();
  const pending = new Map();
  // Replies arrive as JSON text: converting a native object into a page value would lose its key order.
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  let next = 0;
  let texts = [];
  const join = Array.prototype.join;
  const defineProperty = Object.defineProperty;

  const carry = (value, key, pieces) => {
    let whole = null;
    const get = () => {
      if (whole === null) {
        whole = join.call(pieces, '');
        pieces = null;
      }
      return whole;
    };
    get.head = (chars) => {
      if (whole !== null) return { text: whole.slice(0, chars), length: whole.length };
      let length = 0;
      let taken = 0;
      for (const piece of pieces) {
        if (length < chars) taken += 1;
        length += piece.length;
      }
      return { text: join.call(pieces.slice(0, taken), ''), length };
    };
    const set = (text) => {
      defineProperty(value, key, { value: text, writable: true, enumerable: true, configurable: true });
    };
    defineProperty(value, key, { get, set, enumerable: true, configurable: true });
  };

  document.addEventListener('korvane:text', (event) => {
    texts.push(event.detail);
  });

  document.addEventListener('korvane:reply', (event) => {
    const taken = texts;
    texts = [];
    const head = typeof event.detail === 'string' ? event.detail : '';
    const space = head.indexOf(' ');
    const id = Number(head.slice(0, space));
    const waiting = space > 0 && pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    if (head.slice(space + 1) !== 'envelope') {
      waiting.reject(new Error(String(taken[0])));
      return;
    }
    try {
      const envelope = parse(taken[0]);
      if (envelope && envelope.ok === true) {
        const value = envelope.value;
        if (typeof envelope.carried === 'string' && value && typeof value === 'object') carry(value, envelope.carried, taken.slice(1));
        waiting.resolve(value);
      } else {
        waiting.reject(envelope ? envelope.error : envelope);
      }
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

  // Several payloads of one event as one JSON text: the script that hands them over is then a call,
  // not code of its own that the page compiles afresh for every batch.
  const emitEach = (event, text) => {
    for (const payload of parse(text)) emit(event, payload);
  };

  Object.defineProperty(window, '__KORVANE__', {
    value: Object.freeze({ invoke, listen, __emit: emit, __emitEach: emitEach }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)JS";

// Runs in the bridge's own world of the top document, the only place the channel exists. A reply
// is the envelope's text, or a pair of it and the pieces of the text the envelope carries, which
// go on to the page one by one: a string crosses between the worlds as it is, and this world keeps
// none of them.
constexpr std::string_view kChannelScript = R"JS((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvane;
  if (!channel) return;
  const parse = JSON.parse;
  const isArray = Array.isArray;
  const message = (err) => String(err && err.message !== undefined ? err.message : err);
  document.addEventListener('korvane:invoke', (event) => {
    let request;
    try {
      request = parse(event.detail);
    } catch (err) {
      return;
    }
    if (!request || typeof request.id !== 'number') return;
    const answer = (kind, texts) => {
      for (const text of texts) document.dispatchEvent(new CustomEvent('korvane:text', { detail: text }));
      document.dispatchEvent(new CustomEvent('korvane:reply', { detail: request.id + ' ' + kind }));
    };
    const fail = (err) => answer('failure', [message(err)]);
    let sent;
    try {
      sent = channel.postMessage(request.bytes ? { cmd: String(request.cmd), bytes: true } : { cmd: String(request.cmd), args: request.args });
    } catch (err) {
      fail(err);
      return;
    }
    const texts = (reply) => {
      if (!isArray(reply)) return [String(reply)];
      const pieces = isArray(reply[1]) ? reply[1] : [reply[1]];
      const all = [String(reply[0])];
      for (const piece of pieces) all.push(String(piece));
      return all;
    };
    sent.then((reply) => answer('envelope', texts(reply)), fail);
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

namespace {

// The closing of an envelope, naming the value's key of a carried text.
void close_envelope(std::string& out, const Reply& reply) {
  if (reply.carried) {
    out += ",\"carried\":";
    text::append_json_string(out, reply.carried->key);
  }
  out += '}';
}

}  // namespace

std::string reply_envelope(const Reply& reply) {
  std::string out;
  if (!reply.written.empty()) {
    out = reply.written;
  } else {
    // The prefix first and the value's text after it, into one buffer: a large value is neither
    // copied into an envelope object nor moved along to make room for the prefix.
    out = reply_start(reply.ok);
    text::append_json_compact(out, reply.value);
  }
  close_envelope(out, reply);
  return out;
}

std::string reply_envelope(Reply&& reply) {
  if (reply.written.empty()) return reply_envelope(std::as_const(reply));
  std::string out = std::move(reply.written);
  close_envelope(out, reply);
  return out;
}

std::vector<std::string_view> utf8_pieces(std::string_view text, std::size_t most) {
  // A character takes at most 4 bytes, so a cut moved back over continuation bytes stays in the piece.
  most = std::max<std::size_t>(most, 4);
  std::vector<std::string_view> pieces;
  pieces.reserve(text.size() / most + 1);
  while (text.size() > most) {
    std::size_t end = text::utf8_cut(text, most);
    // Not UTF-8 (a run of continuation bytes): any cut is as good as another.
    if (end == 0) end = most;
    pieces.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  if (!text.empty()) pieces.push_back(text);
  return pieces;
}

namespace {

// A call of the bridge's `entry` for `event`; `argument` is a JSON text, a valid script literal.
std::string entry_call(std::string_view entry, std::string_view event, const std::string& argument) {
  return "window.__KORVANE__&&window.__KORVANE__." + std::string(entry) + "(" +
         text::json_compact(std::string(event)) + "," + argument + ");";
}

}  // namespace

std::string event_script(std::string_view event, const nlohmann::ordered_json& payload) {
  return entry_call("__emit", event, text::json_compact(payload));
}

std::string events_script(std::string_view event, const std::vector<nlohmann::ordered_json>& payloads) {
  std::string list = "[";
  for (const auto& payload : payloads) {
    if (list.size() > 1) list += ',';
    list += text::json_compact(payload);
  }
  list += ']';
  // One JSON text, read by the JSON parser, costs the page a fraction of a script literal per payload.
  return entry_call("__emitEach", event, text::json_compact(list));
}

}  // namespace korvane::desktop::shell
