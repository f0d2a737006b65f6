/*
 * Runs request_send through dispatch end to end against a loopback HTTP server. It covers variable
 * resolution, pre-request and post-response scripts, captures, the status-0 shapes of failed
 * sends, cancellation by send id, and large bodies carried beside the reply. Sending owns a
 * started AppState, a RecordingApp and a collection "Col" whose `greeting` variable and collection
 * pre-request script each case can use. `args` builds the argument object, and reply_value reads a
 * reply whether the command built its value or wrote it as text.
 */
#include <chrono>
#include <string>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "../app_fixture.hpp"
#include "dispatch.hpp"
#include "model/store.hpp"
#include "shell/bridge.hpp"
#include "records/response_text.hpp"
#include "support/http_server.hpp"
#include "text/json.hpp"

namespace korvane::desktop {
namespace {

using namespace std::chrono_literals;
using testing::AppFolders;
using testing::RecordingApp;
using testing::reply_value;

// A started app and a collection folder whose scripts a case chooses.
struct Sending {
  // Member order matters: `state` is initialised from `folders` and `root` from its tree, and
  // members are initialised in declaration order.
  AppFolders folders;
  std::shared_ptr<AppState> state = folders.start();
  RecordingApp app;
  std::filesystem::path root = folders.tree / "col";

  // An empty `collection_pre` gives the collection no pre-request script.
  explicit Sending(const std::string& collection_pre = "") {
    EXPECT_TRUE(model::disk::create_collection(root, "Col"));
    model::CollectionMeta meta;
    meta.name = "Col";
    meta.variables["greeting"] = model::VariableValue::plain("hello");
    meta.script.pre_request = collection_pre;
    EXPECT_TRUE(model::disk::save_collection_meta(root, meta));
  }

  // The arguments of request_send for `request` (a JSON object of the request record).
  std::string args(const nlohmann::json& request, const std::string& send_id = "s1") const {
    // Environment is null and globals empty. Runtime supplies `who`, which the first test's header
    // refers to, and `sendId` is the key that request_cancel looks up.
    return nlohmann::json{{"root", root.string()},     {"request", request}, {"environment", nullptr},
                          {"globals", nlohmann::json::object()}, {"runtime", {{"who", "runtime"}}},
                          {"sendId", send_id}}
        .dump();
  }
  Reply send(const nlohmann::json& request, const std::string& send_id = "s1") {
    return dispatch(*state, app, "request_send", args(request, send_id));
  }
};

// The smallest request record: name, method and URL.
nlohmann::json get(const std::string& url) {
  return {{"name", "r"}, {"method", "GET"}, {"url", url}};
}

TEST(RequestSend, SendsThroughTheScriptsToALoopbackServer) {
  korvane::testing::HttpServer server([](const korvane::testing::ReceivedRequest& r) {
    // Replies 201 with a token header and a body that echoes the request's x-who header, so the
    // resolved header value can be checked.
    return korvane::testing::Reply{.status = 201,
                                   .headers = {{"X-Token", "t-1"}, {"Content-Type", "application/json"}},
                                   .body = "{\"id\":7,\"who\":\"" + r.header("x-who").value_or("") + "\"}"};
  });
  Sending s;
  // {{greeting}} resolves from the collection variables; the server's target below shows it became
  // "hello".
  nlohmann::json request = get(server.url("/items?q={{greeting}}"));
  request["headers"] = {{"X-Who", "{{who}}"}};
  // Captures from a header, from a JSON path, and from a path that matches nothing, which is
  // reported with a null value.
  request["capture"] = {{"token", "header:x-token"}, {"id", "$.id"}, {"nothing", "$.missing"}};
  request["script"] = {{"pre_request", "console.log('pre')"},
                       {"post_response", "pm.test('created', function () { if (pm.response.code !== 201) throw new Error('no'); });"}};
  const Reply r = s.send(request);
  const auto v = reply_value(r);
  ASSERT_TRUE(r.ok) << v;
  EXPECT_EQ(v["status"], 201);
  EXPECT_EQ(v["body"], R"({"id":7,"who":"runtime"})");
  // 24 is the byte length of {"id":7,"who":"runtime"}.
  EXPECT_EQ(v["bodySize"], 24);
  EXPECT_EQ(v["error"], nullptr);
  EXPECT_EQ(v["errorCode"], nullptr);
  EXPECT_EQ(text::json_compact(v["captured"]),
            R"([{"name":"id","source":"$.id","value":"7"},{"name":"nothing","source":"$.missing","value":null},)"
            R"({"name":"token","source":"header:x-token","value":"t-1"}])");
  // The post-response test passes because the status is 201.
  EXPECT_EQ(text::json_compact(v["script"]["tests"]), R"([{"name":"created","passed":true,"error":null}])");
  // Only the pre-request script logged, and its line is recorded with level "log".
  EXPECT_EQ(text::json_compact(v["script"]["log"]), R"([{"level":"log","text":"pre"}])");
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  // The reply object's keys come in this fixed order.
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "headers", "body", "bodySize", "durationMs", "error", "errorCode",
                                            "captured", "script"}));
  // The page's text is the compact text of that value, as the library writes it.
  EXPECT_EQ(shell::reply_envelope(r), R"({"ok":true,"value":)" + v.dump() + "}");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/items?q=hello");
  // The id is gone once the send has ended.
  EXPECT_EQ(dispatch(*s.state, s.app, "request_cancel", R"({"sendId":"s1"})").value, false);
}

TEST(RequestSend, AFailedExchangeIsAResponseWithStatusZero) {
  std::string url;
  {
    // The server is destroyed at the end of this block, leaving a URL on which nothing listens.
    korvane::testing::HttpServer closed([](const korvane::testing::ReceivedRequest&) { return korvane::testing::Reply{}; });
    url = closed.url("/gone");
  }
  Sending s;
  nlohmann::json request = get(url);
  request["capture"] = {{"id", "$.id"}};
  request["script"] = {{"post_response", "pm.test('never', function () {});"}};
  const Reply r = s.send(request);
  const auto v = reply_value(r);
  ASSERT_TRUE(r.ok) << v;
  // A network failure is still an ok reply: status 0, errorCode "network" and an error text.
  EXPECT_EQ(v["status"], 0);
  EXPECT_EQ(v["errorCode"], "network");
  EXPECT_TRUE(v["error"].is_string());
  // Captures are still listed, each with a null value.
  EXPECT_EQ(text::json_compact(v["captured"]), R"([{"name":"id","source":"$.id","value":null}])");
  // Post-response tests did not run, so none are recorded.
  EXPECT_EQ(v["script"]["tests"].size(), 0u);
}

TEST(RequestSend, AFailingPreRequestScriptSendsNothing) {
  korvane::testing::HttpServer server([](const korvane::testing::ReceivedRequest&) { return korvane::testing::Reply{}; });
  // The collection's pre-request script logs, and it runs before the request's own script.
  Sending s("console.log('collection ran')");
  nlohmann::json request = get(server.url("/"));
  request["capture"] = {{"id", "$.id"}};
  request["script"] = {{"pre_request", "throw new Error('stop here')"}};
  const Reply r = s.send(request);
  const auto v = reply_value(r);
  ASSERT_TRUE(r.ok) << v;
  // A throwing pre-request script yields zeroed fields, no captures and errorCode script_error
  // carrying the thrown message, while the collection script's log is kept.
  EXPECT_EQ(v["status"], 0);
  EXPECT_EQ(v["headers"], nlohmann::ordered_json::array());
  EXPECT_EQ(v["body"], "");
  EXPECT_EQ(v["durationMs"], 0);
  EXPECT_EQ(v["errorCode"], "script_error");
  EXPECT_NE(v["error"].get<std::string>().find("stop here"), std::string::npos);
  EXPECT_EQ(v["captured"], nlohmann::ordered_json::array());
  EXPECT_EQ(v["script"]["log"][0]["text"], "collection ran");
  // The server saw nothing.
  EXPECT_TRUE(server.requests().empty());

  // An unresolvable reference is reported the same way.
  const Reply missing = s.send(get(server.url("/{{nope}}")));
  // An unresolvable {{nope}} is reported as var_not_found, again with nothing sent.
  ASSERT_TRUE(missing.ok);
  EXPECT_EQ(reply_value(missing)["errorCode"], "var_not_found");
  EXPECT_TRUE(server.requests().empty());
}

TEST(RequestSend, ARunawayScriptEndsAsAScriptError) {
  Sending s;
  nlohmann::json request = get("http://127.0.0.1:1/");
  // An endless script must end as script_error; the port-1 URL is never reached.
  request["script"] = {{"pre_request", "while (true) {}"}};
  const auto start = std::chrono::steady_clock::now();
  const Reply r = s.send(request);
  ASSERT_TRUE(r.ok) << reply_value(r);
  EXPECT_EQ(reply_value(r)["errorCode"], "script_error");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RequestSend, CancelEndsASlowResponseOrASlowScriptAtOnce) {
  korvane::testing::HttpServer server([](const korvane::testing::ReceivedRequest&) {
    // Every response is held back 3000 ms, far longer than the 500 ms limit below.
    return korvane::testing::Reply{.body = "late", .delay = 3000ms};
  });
  struct Case {
    const char* name;
    nlohmann::json request;
  };
  nlohmann::json slow_script = get(server.url("/fast"));
  // A script that busy-waits about 1200 ms, so the cancel lands during the script phase rather
  // than the network phase.
  slow_script["script"] = {{"pre_request", "var end = Date.now() + 1200; while (Date.now() < end) {}"}};
  const Case cases[] = {{"slow response", get(server.url("/slow"))}, {"slow script", slow_script}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sending s;
    // The send runs on another thread under id "slow".
    auto pending = std::async(std::launch::async, [&] { return s.send(c.request, "slow"); });
    Reply cancelled;
    // Polls request_cancel every 20 ms, up to 100 times, until it returns true, meaning the id was
    // registered and cancelled.
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(20ms);
      cancelled = dispatch(*s.state, s.app, "request_cancel", R"({"sendId":"slow"})");
      if (cancelled.value == true) break;
    }
    EXPECT_EQ(cancelled.value, true);
    const auto start = std::chrono::steady_clock::now();
    const Reply r = pending.get();
    // After a cancel the blocked send must return within 500 ms, as the error "cancelled" /
    // "request cancelled".
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(reply_value(r), AppError::new_("cancelled", "request cancelled").to_json());
    // The id is removed once the send returns, so a second cancel finds nothing.
    EXPECT_EQ(dispatch(*s.state, s.app, "request_cancel", R"({"sendId":"slow"})").value, false);
    // Let an abandoned script phase run out before its state goes.
    std::this_thread::sleep_for(c.request.contains("script") ? 1300ms : 0ms);
  }
}

TEST(RequestSend, ASecondSendUnderALiveIdCancelsTheFirst) {
  korvane::testing::HttpServer server([](const korvane::testing::ReceivedRequest& r) {
    return korvane::testing::Reply{.body = r.target, .delay = r.target == "/first" ? 3000ms : 0ms};
  });
  Sending s;
  // The first send under "same" is delayed 3000 ms by the server.
  auto first = std::async(std::launch::async, [&] { return s.send(get(server.url("/first")), "same"); });
  while (server.requests().empty()) std::this_thread::sleep_for(10ms);
  // Reusing a live id cancels the earlier send; the second completes normally with its own body.
  const Reply second = s.send(get(server.url("/second")), "same");
  const Reply first_reply = first.get();
  EXPECT_FALSE(first_reply.ok);
  EXPECT_EQ(reply_value(first_reply)["code"], "cancelled");
  ASSERT_TRUE(second.ok) << reply_value(second);
  EXPECT_EQ(reply_value(second)["body"], "/second");
}

// A shell that carries texts beside replies.
struct CarryingApp : RecordingApp {
  // Reports that this shell can carry texts beside a reply, which lets the command move a large
  // body out of the record.
  bool carries_texts() const override { return true; }
};

TEST(RequestSend, ALargeBodyTravelsBesideTheRecordWhenTheShellCarriesIt) {
  // Starts with a byte-order mark and holds an escaped quote and a two-byte character, padded to
  // at least kCarriedBodyMin bytes, so carrying must keep the bytes unchanged.
  const std::string large = "\xEF\xBB\xBF[\"quote \\\" \xC3\xA9\"," + std::string(commands::kCarriedBodyMin, '1') + "]";
  korvane::testing::HttpServer server([&](const korvane::testing::ReceivedRequest& r) {
    return korvane::testing::Reply{.status = 200, .headers = {}, .body = r.target == "/large" ? large : "small"};
  });
  Sending s;
  CarryingApp carrying;
  struct Case {
    const char* name;
    AppHandle* app;
    const char* path;
    bool carried;
  };
  const Case cases[] = {
      {"large body, carrying shell", &carrying, "/large", true},
      {"small body, carrying shell", &carrying, "/small", false},
      {"large body, shell without carrying", &s.app, "/large", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sends through its own shell handle; RecordingApp does not carry texts.
    const Reply reply = dispatch(*s.state, *c.app, "request_send", s.args(get(server.url(c.path))));
    ASSERT_TRUE(reply.ok);
    const auto value = nlohmann::ordered_json::parse(reply.written_value());
    const std::string body = c.path == std::string("/large") ? large : "small";
    // bodySize counts bytes, mark included, whether or not the body is carried.
    EXPECT_EQ(value["bodySize"], body.size());
    if (c.carried) {
      ASSERT_TRUE(reply.carried);
      EXPECT_EQ(reply.carried->key, "body");
      // When carried, the text travels under key "body" and the record's body is null.
      EXPECT_TRUE(reply.carried->text == body);
      EXPECT_TRUE(value["body"].is_null());
    } else {
      EXPECT_FALSE(reply.carried);
      // Otherwise the body stays inline in the record.
      EXPECT_EQ(value["body"], body);
    }
  }
}

TEST(RequestSend, ArgumentsAreCheckedByTheBridge) {
  Sending s;
  nlohmann::json args = nlohmann::json::parse(s.args(get("http://127.0.0.1:1/")));
  // With environment absent the send is still accepted and then fails on the network.
  args.erase("environment");  // optional: absent is fine (the send then fails on the network)
  // Method names are case-sensitive; "get" is rejected, and the message lists the accepted ones.
  args["request"]["method"] = "get";
  EXPECT_EQ(reply_value(dispatch(*s.state, s.app, "request_send", args.dump())),
            "invalid args `request` for command `request_send`: unknown variant `get`, expected one of `GET`, `POST`, "
            "`PUT`, `PATCH`, `DELETE`, `HEAD`, `OPTIONS`");
  args["request"]["method"] = "GET";
  // Runtime values must be strings.
  args["runtime"] = {{"n", 1}};
  EXPECT_EQ(reply_value(dispatch(*s.state, s.app, "request_send", args.dump())),
            "invalid args `runtime` for command `request_send`: invalid type: integer `1`, expected a string");
  args.erase("runtime");
  // Runtime is required, unlike environment.
  EXPECT_EQ(reply_value(dispatch(*s.state, s.app, "request_send", args.dump())),
            "invalid args `runtime` for command `request_send`: command request_send missing required key runtime");
  args["runtime"] = nlohmann::json::object();
  args["environment"] = "Nope";
  // An environment name that does not exist is refused with environment_not_found.
  EXPECT_EQ(reply_value(dispatch(*s.state, s.app, "request_send", args.dump())),
            AppError::new_("environment_not_found", "environment 'Nope' does not exist").to_json());
}

}  // namespace
}  // namespace korvane::desktop
