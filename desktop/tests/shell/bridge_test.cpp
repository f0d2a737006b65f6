/*
 * Tests both halves of the shell's page bridge. The native half is called directly: is_app_uri's
 * origin check, the JSON text reply_envelope builds for value, written and carried replies, and
 * how utf8_pieces cuts large texts. The page half runs in a JavaScriptCore context where
 * page_script and channel_script are evaluated over a minimal window, document and webkit message
 * handler written in JavaScript. Those tests then read back what was posted, how invoke's promises
 * settled and what listeners saw.
 */
#include "shell/bridge.hpp"

#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "error.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"

namespace korvane::desktop::shell {
namespace {

TEST(IsAppUri, OnlyTheAppsOwnOriginCounts) {
  struct Case {
    const char* uri;
    bool app;
  };
  // Only the lowercase scheme with host exactly "app", followed by nothing or by a path, query or
  // fragment, counts. Longer hosts, user info, a port, upper case and other schemes do not count.
  const Case cases[] = {
      {"korvane://app/index.html", true},
      {"korvane://app/", true},
      {"korvane://app", true},
      {"korvane://app/assets/index-abc.js?x=1#y", true},
      {"korvane://application/index.html", false},
      {"korvane://app.evil/index.html", false},
      {"korvane://app@evil/index.html", false},
      {"korvane://app:8080/index.html", false},
      {"korvane://evil/app/", false},
      {"KORVANE://APP/index.html", false},
      {"http://app/index.html", false},
      {"about:blank", false},
      {"file:///work/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_app_uri(c.uri), c.app);
  }
}

// The value keeps its key order ("b" before "a") as ordered_json holds it. A failure value goes
// under "error" unchanged, whether it is plain text or an AppError record.
TEST(ReplyEnvelope, CarriesTheResultOrExactlyTheFailureValue) {
  EXPECT_EQ(reply_envelope(Reply{true, nlohmann::ordered_json::parse(R"({"b":1,"a":[null]})")}),
            R"({"ok":true,"value":{"b":1,"a":[null]}})");
  EXPECT_EQ(reply_envelope(Reply{true, nullptr}), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_envelope(Reply{false, "Command nope not found"}), R"({"ok":false,"error":"Command nope not found"})");
  EXPECT_EQ(reply_envelope(Reply{false, AppError::new_("io_error", "cannot access /x").to_json()}),
            R"({"ok":false,"error":{"code":"io_error","message":"cannot access /x","detail":null}})");
}

TEST(ReplyEnvelope, AWrittenReplyIsTheCommandsOwnTextClosed) {
  // Long enough to live on the heap, so that taking the buffer over shows in its address.
  const std::string text = R"({"body":")" + std::string(100'000, 'x') + R"(","n":[1,null]})";
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    // The capacity given is the text plus one byte, and the writer appends the command's own text
    // into the reply's buffer.
    Reply reply = written_reply(ok, text.size() + 1, [&](std::string& out) { out += text; });
    // Setting value afterwards shows that once a reply is written, the envelope uses the written
    // text and ignores value.
    reply.value = "never written";
    EXPECT_EQ(reply.written_value(), text);
    const std::string expected = std::string(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + text + "}";
    EXPECT_EQ(reply_envelope(reply), expected);
    // Building the envelope from a const reference must leave the written text intact.
    EXPECT_EQ(reply.written_value(), text);
    // Handed over, the text is closed where it was written: room for the brace was reserved with it.
    const char* data = reply.written.data();
    const std::string page = reply_envelope(std::move(reply));
    EXPECT_EQ(page, expected);
    // Equal data pointers prove the envelope is the moved reply's own buffer, not a copy of it.
    EXPECT_EQ(page.data(), data);
  }
  // Handing over a reply built as a value writes its value.
  EXPECT_EQ(reply_envelope(Reply{false, "v"}), R"({"ok":false,"error":"v"})");
}

TEST(ReplyEnvelope, ACarriedTextStaysOutAndTheEnvelopeNamesItsKey) {
  // The written value holds null under "body"; the large text travels separately as the carried
  // text.
  Reply reply = written_reply(true, 40, [](std::string& out) { out += R"({"status":200,"body":null})"; });
  reply.carried = CarriedText{"body", std::string(100'000, 'x')};
  // None of the 100000 characters appear; the envelope only names the carried key, after the
  // value.
  const std::string expected = R"({"ok":true,"value":{"status":200,"body":null},"carried":"body"})";
  EXPECT_EQ(reply_envelope(reply), expected);
  EXPECT_EQ(reply_envelope(std::move(reply)), expected);
  // A reply built from a value gains the same "carried" key as a written one.
  Reply built{true, nlohmann::ordered_json{{"body", nullptr}}};
  built.carried = CarriedText{"body", "text"};
  EXPECT_EQ(reply_envelope(built), R"({"ok":true,"value":{"body":null},"carried":"body"})");
}

// The envelope as it was first built: the value's whole text, the prefix put in front of it.
std::string envelope_by_insertion(const Reply& reply) {
  // Uses compact output with error_handler_t::replace, so invalid UTF-8 is replaced rather than
  // throwing; reply_envelope must produce exactly these bytes.
  std::string out = reply.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  out.insert(0, reply.ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":");
  out += '}';
  return out;
}

TEST(ReplyEnvelope, IsByteForByteTheTextOfPrefixAndValue) {
  std::string controls;
  // Every byte below 0x20, each of which the dump must escape.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  std::string body;
  while (body.size() < 300'000) body += "{\"id\":1,\"name\":\"it\\em\",\"t\":[\"\xC3\xA9\",\"\xE2\x80\xA8\"]}\n\t";
  nlohmann::ordered_json nested = {{"z", {{"y", nlohmann::ordered_json::array({controls, "\"\\", nullptr, 1.5, -7})}}},
                                   {"a", nlohmann::ordered_json::object()}};
  nlohmann::ordered_json response = {{"status", 200}, {"headers", {{"Content-Type", "application/json"}}}, {"body", body},
                                     {"bodySize", body.size()}, {"error", nullptr}};
  // Covers scalars, escapes, multibyte and invalid UTF-8, empty and nested containers, a large
  // response record and an invalid key. Each is tried with both ok flags.
  const nlohmann::ordered_json values[] = {
      nullptr,
      "",
      true,
      12345678901234ll,
      0.1,
      controls,
      "quote \" backslash \\ slash / del \x7f",
      "\xE2\x80\xA8 line and paragraph \xE2\x80\xA9 separators",
      "\xF0\x9F\x98\x80 \xC3\xA9",
      "not UTF-8: \xC3 \xFF \xED\xA0\x80 \xF0\x9F\x98",
      nlohmann::ordered_json::array(),
      nested,
      response,
      {{"key \xFF \"\n", "value \xC0\xAF"}},
  };
  for (const auto& value : values) {
    for (const bool ok : {true, false}) {
      // Only the first 200 characters go into the trace, which keeps failure output readable for
      // the large values.
      SCOPED_TRACE(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).substr(0, 200));
      const Reply reply{ok, value};
      EXPECT_EQ(reply_envelope(reply), envelope_by_insertion(reply));
    }
  }
}

TEST(Utf8Pieces, CutBetweenCharactersWithinTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t most;
    std::vector<std::string> pieces;
  };
  const std::string e_acute = "\xC3\xA9";             // 2 bytes
  const std::string euro = "\xE2\x82\xAC";             // 3 bytes
  const std::string grin = "\xF0\x9F\x98\x80";         // 4 bytes
  // A piece is at most `most` bytes, with limits under 4 raised to 4, and never splits a
  // character. With limit 4, "ab" plus the 3-byte euro would be 5 bytes, so the cut falls after
  // "ab", then euro+"c" fills 4, then "d". Bytes that begin no character are cut at the plain
  // limit: five give 4 then 1.
  const Case cases[] = {
      {"empty", "", 4, {}},
      {"shorter than a piece", "abc", 4, {"abc"}},
      {"exactly a piece", "abcd", 4, {"abcd"}},
      {"ASCII cut at the limit", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"two-byte character kept whole", "abc" + e_acute + "d", 4, {"abc", e_acute + "d"}},
      {"three-byte character kept whole", "ab" + euro + "cd", 4, {"ab", euro + "c", "d"}},
      {"four-byte characters, one a piece", grin + grin + "x", 4, {grin, grin, "x"}},
      {"four-byte character after ASCII", "a" + grin, 4, {"a", grin}},
      {"a limit under 4 counts as 4", "a" + grin, 1, {"a", grin}},
      {"not UTF-8: continuation bytes only", "\x80\x80\x80\x80\x80", 4, {"\x80\x80\x80\x80", "\x80"}},
      {"larger limit", "abc" + e_acute + euro + grin + "z", 6, {"abc" + e_acute, euro, grin + "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pieces = utf8_pieces(c.text, c.most);
    std::vector<std::string> got(pieces.begin(), pieces.end());
    EXPECT_EQ(got, c.pieces);
    std::string joined;
    for (const auto& piece : pieces) {
      // Checks the bound on every piece and that joining them gives back the original text.
      EXPECT_LE(piece.size(), std::max<std::size_t>(c.most, 4));
      joined += piece;
    }
    EXPECT_EQ(joined, c.text);
  }
}

TEST(Utf8Pieces, ALargeTextKeepsTheDefaultLimit) {
  std::string text;
  while (text.size() < 3 * kCarriedPiece) text += "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const auto pieces = utf8_pieces(text);
  ASSERT_GE(pieces.size(), 3u);
  std::size_t total = 0;
  for (const auto& piece : pieces) {
    EXPECT_LE(piece.size(), kCarriedPiece);
    // Each piece is valid on its own only if no cut fell inside a character.
    EXPECT_TRUE(text::is_valid_utf8(piece));
    EXPECT_EQ(piece.data(), text.data() + total);  // views of the text itself, nothing copied
    total += piece.size();
  }
  EXPECT_EQ(total, text.size());
}

// The page side of the bridge, run in a real JavaScript engine against a stand-in for the
// shell's message channel: the channel records each posted message and answers with the
// envelope that the test put in `nextReply`.
class PageBridge : public ::testing::Test {
 protected:
  // Defines the globals the scripts rely on before running them. posted, log and nextReply are the
  // test's handles on the channel. A nextReply that is a string or an array is answered as is;
  // anything else is JSON-stringified first.
  void SetUp() override {
    context_ = jsc_context_new();
    run(R"JS(
      var window = globalThis;
      var posted = [];
      var log = [];
      var nextReply = null;
      var console = { error: (e) => log.push('console.error: ' + e) };
      // The DOM's part: synchronous event dispatch on the document.
      class CustomEvent { constructor(type, init) { this.type = type; this.detail = init.detail; } }
      var document = { handlers: {},
        addEventListener(type, f) { (this.handlers[type] = this.handlers[type] || []).push(f); },
        dispatchEvent(e) { (this.handlers[e.type] || []).forEach((f) => f(e)); } };
      window.webkit = { messageHandlers: { korvane: {
        postMessage(message) {
          posted.push(message);
          // A pair is an envelope's text with the text it carries, as the shell answers it.
          return Promise.resolve(typeof nextReply === 'string' || Array.isArray(nextReply) ? nextReply : JSON.stringify(nextReply));
        } } } };
    )JS");
    // Both worlds in one engine: what matters here is what crosses between them.
    run(std::string(page_script()));
    // Runs after page_script; both scripts share the document object, whose events carry the
    // traffic between them.
    run(std::string(channel_script()));
  }
  // Each test gets a fresh context from SetUp, so global state never leaks between tests.
  void TearDown() override { g_object_unref(context_); }

  // Evaluates `script` and gives its value as JSON text (promise reactions have run by then).
  std::string run(const std::string& script) {
    // The length is passed explicitly along with the text.
    JSCValue* value = jsc_context_evaluate(context_, script.c_str(), static_cast<gssize>(script.size()));
    // An exception fails the test but is cleared, so the next run call starts clean; the value is
    // still converted and returned.
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_);
    }
    // A value with no JSON form gives null here and is reported as the text "undefined".
    char* json = jsc_value_to_json(value, 0);
    std::string text = json ? json : "undefined";
    g_free(json);
    g_object_unref(value);
    return text;
  }

  JSCContext* context_ = nullptr;
};

TEST_F(PageBridge, InvokePostsTheCommandAndSettlesWithTheEnvelopesValue) {
  struct Case {
    const char* name;
    std::string envelope;
    const char* outcome;
  };
  // The ok flag chooses between resolve and reject. A rejection carries the error value itself,
  // text or object, as the typeof check shows.
  const Case cases[] = {
      {"result", R"({"ok":true,"value":{"x":[1,"two"]}})", R"({"resolved":{"x":[1,"two"]}})"},
      {"null result", R"({"ok":true,"value":null})", R"({"resolved":null})"},
      {"key order kept", R"({"ok":true,"value":{"b":1,"a":{"z":1,"y":2}}})", R"({"resolved":{"b":1,"a":{"z":1,"y":2}}})"},
      {"plain refusal", R"({"ok":false,"error":"Command nope not found"})",
       R"({"rejected":"Command nope not found","type":"string"})"},
      {"error record", R"({"ok":false,"error":{"code":"io_error","message":"m","detail":null}})",
       R"({"rejected":{"code":"io_error","message":"m","detail":null},"type":"object"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run("var outcome = null; nextReply = " + c.envelope + ";"
        "window.__KORVANE__.invoke('nope', { root: '/r' }).then("
        "  (v) => { outcome = { resolved: v }; }, (e) => { outcome = { rejected: e, type: typeof e }; });");
    EXPECT_EQ(run("outcome"), c.outcome);
  }
  // Only the first posted message is checked, since every case posts the same command and
  // arguments.
  EXPECT_EQ(run("posted[0]"), R"({"cmd":"nope","args":{"root":"/r"}})");
}

TEST_F(PageBridge, InvokeWithoutArgumentsSendsAnEmptyObject) {
  run("nextReply = {ok: true, value: 1}; window.__KORVANE__.invoke('settings_get');");
  EXPECT_EQ(run("posted"), R"([{"cmd":"settings_get","args":{}}])");
}

TEST_F(PageBridge, BytePayloadsAreMarkedNotSent) {
  // Binary arguments are never sent; the message carries "bytes": true in place of args.
  run("nextReply = {ok: true, value: 1}; window.__KORVANE__.invoke('request_cancel', new Uint8Array([1, 2]));");
  EXPECT_EQ(run("posted"), R"([{"cmd":"request_cancel","bytes":true}])");
}

TEST_F(PageBridge, InvokeRejectsWhenTheMessageCannotBeSent) {
  // postMessage throwing synchronously must become a rejection of invoke's promise, not an
  // exception at the call.
  run(R"JS(
    var outcome = null;
    window.webkit.messageHandlers.korvane.postMessage = () => { throw new Error('cannot clone'); };
    window.__KORVANE__.invoke('x', {}).catch((e) => { outcome = e.message; });
  )JS");
  EXPECT_EQ(run("outcome"), R"("cannot clone")");
}

TEST_F(PageBridge, EventsReachCurrentListenersWithThePayloadIntact) {
  // Listener B throws: its error goes to console.error and C would still run after it. C is
  // removed, and removing it twice is harmless. The "other" listener never sees mock:event.
  run(R"JS(
    var seen = [];
    var offA = window.__KORVANE__.listen('mock:event', (p) => seen.push(['a', p]));
    var offB = window.__KORVANE__.listen('mock:event', () => { throw new Error('boom'); });
    var offC = window.__KORVANE__.listen('mock:event', (p) => seen.push(['c', p]));
    window.__KORVANE__.listen('other', (p) => seen.push(['other', p]));
    offC();
    offC();
  )JS");
  const auto payload = nlohmann::ordered_json::parse(
      R"({"text":"quote \" backslash \\ </script> \u2028 \u2029 é","n":-1.5,"list":[null,true,{}]})");
  // The payload holds quotes, backslashes, a closing script tag and special characters, all of
  // which must come through unchanged in the generated script.
  run(event_script("mock:event", payload));
  // An event nobody listens for is dropped without error.
  run(event_script("collection:changed", {{"path", "/x"}}));
  EXPECT_EQ(run("seen"), "[[\"a\"," + text::json_compact(payload) + "]]");
  EXPECT_EQ(run("log"), R"(["console.error: Error: boom"])");

  // Several in one script: each in order, as one at a time.
  run("seen = [];");
  const auto second = nlohmann::ordered_json::parse(R"({"__proto__":{"x":1},"id":2})");
  run(events_script("mock:event", {payload, second}));
  EXPECT_EQ(run("seen"), "[[\"a\"," + text::json_compact(payload) + "],[\"a\"," + text::json_compact(second) + "]]");
  // "__proto__" arrives as an own key rather than replacing the prototype, so x is not inherited.
  EXPECT_EQ(run("seen[1][1].x === undefined && Object.keys(seen[1][1]).join()"), R"("__proto__,id")");
}

TEST_F(PageBridge, OnlyJsonTextCrossesBetweenThePageAndTheChannel) {
  run(R"JS(
    var crossed = [];
    document.addEventListener('korvane:invoke', (e) => crossed.push(typeof e.detail));
    document.addEventListener('korvane:reply', (e) => crossed.push(typeof e.detail));
    nextReply = {ok: true, value: 1};
    window.__KORVANE__.invoke('settings_get', {a: [1]});
  )JS");
  // One event each way, and both carry a string, never an object.
  EXPECT_EQ(run("crossed"), R"(["string","string"])");
}

TEST_F(PageBridge, ACarriedTextFillsItsKeyInPlace) {
  // The reply is a pair: the envelope text and the carried text's pieces. The pieces are joined
  // and set under the named key, which keeps its place between the other keys.
  run(R"JS(
    var crossed = [];
    document.addEventListener('korvane:text', (e) => crossed.push(typeof e.detail));
    var outcome = null;
    nextReply = ['{"ok":true,"value":{"status":200,"body":null,"bodySize":9},"carried":"body"}',
                 ['\uFEFF{"big": ', '"text \\" quoted"}']];
    window.__KORVANE__.invoke('request_send', {}).then(
      (v) => { outcome = { resolved: v, keys: Object.keys(v) }; }, (e) => { outcome = { rejected: String(e) }; });
  )JS");
  EXPECT_EQ(run("outcome"), "{\"resolved\":{\"status\":200,\"body\":\"\xEF\xBB\xBF"
                            R"({\"big\": \"text \\\" quoted\"}","bodySize":9},"keys":["status","body","bodySize"]})");
  // The envelope, then each piece as it came.
  EXPECT_EQ(run("crossed"), R"(["string","string","string"])");
}

TEST_F(PageBridge, ACarriedTextGivesAHeadOfItsFirstPiecesBeforeAndAfterItIsRead) {
  run(R"JS(
    var record = null;
    nextReply = ['{"ok":true,"value":{"body":null,"n":1},"carried":"body"}', ['ab', 'c\u00e9', '\uD83D\uDE00d']];
    window.__KORVANE__.invoke('request_send', {}).then((v) => { record = v; });
  )JS");
  // head(n) gives whole pieces until at least n characters are covered until the text is read,
  // then exact slices. The pieces are 2, 2 and 3 UTF-16 units long, so unread heads give 2, 4 and
  // 7, read heads give 1, 3 and 7, and length is always 7.
  run(R"JS(
    var get = Object.getOwnPropertyDescriptor(record, 'body').get;
    var heads = () => [get.head(1), get.head(3), get.head(99)].map((h) => [h.text.length, h.length]);
  )JS");
  // Unread: whole pieces up to the characters asked for; the length is the whole text's.
  EXPECT_EQ(run("heads()"), "[[2,7],[4,7],[7,7]]");
  EXPECT_EQ(run(R"JS([record.body === 'abc\u00e9\uD83D\uDE00d',
                      JSON.stringify(record) === '{"body":"abc\u00e9\uD83D\uDE00d","n":1}', Object.keys(record)])JS"),
            R"([true,true,["body","n"]])");
  // Read: the joined text's beginning.
  EXPECT_EQ(run("heads()"), "[[1,7],[3,7],[7,7]]");
  // Assigning replaces the getter with a plain value without moving the key.
  EXPECT_EQ(run("record.body = 'replaced'; [record.body, Object.keys(record)]"), R"(["replaced",["body","n"]])");
}

TEST_F(PageBridge, ACarriedTextOfNoPiecesIsEmpty) {
  run(R"JS(
    var outcome = null;
    nextReply = ['{"ok":true,"value":{"body":null},"carried":"body"}', []];
    window.__KORVANE__.invoke('request_send', {}).then((v) => { outcome = v; });
  )JS");
  // An empty list of pieces yields the empty string, not null.
  EXPECT_EQ(run("outcome"), R"({"body":""})");
}

TEST_F(PageBridge, RepliesOfConcurrentInvocationsKeepTheirOwnTexts) {
  // Answers come back in the order b, a, c; each invocation must still join its own reply's
  // pieces.
  run(R"JS(
    var outcomes = [];
    var answers = [];
    window.webkit.messageHandlers.korvane.postMessage = () => new Promise((resolve) => answers.push(resolve));
    window.__KORVANE__.invoke('a', {}).then((v) => outcomes.push(['a', v]));
    window.__KORVANE__.invoke('b', {}).then((v) => outcomes.push(['b', v]));
    window.__KORVANE__.invoke('c', {}).then((v) => outcomes.push(['c', v]));
    answers[1]('{"ok":true,"value":{"body":"inline"}}');
    answers[0](['{"ok":true,"value":{"body":null},"carried":"body"}', ['first', ' text']]);
    answers[2](['{"ok":true,"value":{"body":null,"n":3},"carried":"body"}', ['third text']]);
  )JS");
  EXPECT_EQ(run("outcomes"), R"([["b",{"body":"inline"}],["a",{"body":"first text"}],["c",{"body":"third text","n":3}]])");
}

// JSON.stringify's TypeError on a cycle must become a rejection before anything is posted.
TEST_F(PageBridge, ArgumentsThatAreNotJsonRejectWithoutPosting) {
  run(R"JS(
    var outcome = null;
    var cyclic = {}; cyclic.self = cyclic;
    window.__KORVANE__.invoke('x', cyclic).catch((e) => { outcome = e instanceof TypeError; });
  )JS");
  EXPECT_EQ(run("outcome"), "true");
  EXPECT_EQ(run("posted"), "[]");
}

TEST_F(PageBridge, TheGlobalCannotBeReplacedOrExtended) {
  // Running page_script a second time must not replace the global that already exists.
  run(std::string(page_script()));
  EXPECT_EQ(run("Object.keys(window.__KORVANE__).sort()"), R"(["__emit","__emitEach","invoke","listen"])");
  // The global is defined as non-enumerable on window.
  EXPECT_EQ(run("Object.keys(window).includes('__KORVANE__')"), "false");
  // Each assignment is either ignored or throws, and both outcomes are caught; invoke must still
  // be the original function afterwards.
  run("try { window.__KORVANE__ = 1; } catch (e) {} try { window.__KORVANE__.invoke = 1; } catch (e) {}");
  EXPECT_EQ(run("typeof window.__KORVANE__.invoke"), R"("function")");
}

}  // namespace
}  // namespace korvane::desktop::shell
