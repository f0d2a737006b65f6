// The mock commands through the dispatcher, with real servers on 127.0.0.1.
#include "commands/mock_commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "../app_fixture.hpp"
#include "mock_hooks.hpp"
#include "dispatch.hpp"
#include "mock/held_upstream.hpp"
#include "mock/mock_client.hpp"
#include "support/http_server.hpp"
#include "text/json.hpp"

namespace korvane::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::AppFolders;

// Events arrive from the forwarder thread; the test waits for them.
struct EventLog : AppHandle {
  // Guards events. arrived wakes any thread waiting in named.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<std::string, ordered_json>> events;

  // Called from the forwarder thread. Each event is appended under the lock, and every waiter is
  // woken.
  void emit(std::string_view event, const ordered_json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
    arrived.notify_all();
  }
  void restart() override {}

  // Waits up to wait for at least at_least events with this name, rebuilding the list on each
  // wake-up. On time-out it returns what it has, which can be fewer. With at_least 0 it returns at
  // once.
  std::vector<ordered_json> named(std::string_view name, std::size_t at_least = 0,
                                  std::chrono::milliseconds wait = 2s) {
    std::unique_lock lock(mutex);
    std::vector<ordered_json> out;
    arrived.wait_for(lock, wait, [&] {
      out.clear();
      for (const auto& [n, p] : events) {
        if (n == name) out.push_back(p);
      }
      return out.size() >= at_least;
    });
    return out;
  }
};

// Members are built in declaration order, so state exists before app and collection, and they are
// destroyed in reverse.
struct MockFixture : ::testing::Test {
  AppFolders folders;
  std::shared_ptr<AppState> state = folders.start();
  EventLog app;
  korvane::testing::TempTree collection;

  void SetUp() override {
    // Each test starts from a collection named Demo with one GET /users route whose example
    // answers "listed".
    collection.write("collection.yaml", "name: Demo\n");
    collection.write("users.yaml",
                     "name: Users\nmethod: GET\nurl: /users\nexamples:\n- name: ok\n  status: 200\n  body: listed\n");
  }
  void TearDown() override {
    // The server and its forwarder end before the event log goes.
    commands::stop_mock_for(*state, "");
  }

  // The root is passed in canonical form: absolute, with symlinks resolved. A relative root is
  // rejected, as FailedStartsLeaveNothingRunning shows.
  std::string root() const { return std::filesystem::canonical(collection.root()).string(); }

  // Runs a command by name through dispatch, with its arguments serialized to JSON text.
  Reply call(std::string_view name, const ordered_json& args) { return dispatch(*state, app, name, args.dump()); }

  // Default arguments for mock_start: port 0, no environment, mock mode, no recording and no
  // drafts. Keys in extra replace the defaults. A failed start throws with the reply, which fails
  // the calling test.
  ordered_json start(ordered_json extra = ordered_json::object()) {
    ordered_json args{{"root", root()}, {"port", 0}, {"environment", nullptr}, {"mode", "mock"},
                      {"record", false}, {"drafts", nullptr}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    Reply r = call("mock_start", args);
    if (!r.ok) throw std::runtime_error(r.value.dump());
    return r.value;
  }

  static std::uint16_t port_of(const ordered_json& started) {
    const std::string url = started.at("url");
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  }
};

TEST_F(MockFixture, StartServeStop) {
  const ordered_json started = start();
  const std::uint64_t session = started.at("sessionId");
  // The reply keeps its key order, with sessionId first. upstream is null because the collection
  // names none.
  EXPECT_EQ(started.begin().key(), "sessionId");
  EXPECT_TRUE(started.at("url").get<std::string>().starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(started.at("upstream").is_null());

  const auto answer = mock::testing::get(port_of(started), "/users");
  EXPECT_EQ(answer.body, "listed");
  // The served request is reported as a mock:event that names the route by its name and gives the
  // request file relative to the root.
  const auto events = app.named("mock:event", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("sessionId"), session);
  EXPECT_EQ(events[0].at("route"), "Users");
  EXPECT_EQ(events[0].at("requestPath"), "users.yaml");

  Reply x = call("mock_exchange", {{"id", 1}, {"sessionId", session}});
  ASSERT_TRUE(x.ok) << x.value;
  EXPECT_EQ(x.value.at("event").at("path"), "/users");
  // Exchanges are looked up within their session, so a wrong session id gets the no-longer-listed
  // error.
  EXPECT_EQ(call("mock_exchange", {{"id", 1}, {"sessionId", session + 1}}).value.at("message"),
            "this request is no longer in the traffic list");
  // Clearing another session's traffic answers null and leaves this session's list as it was.
  EXPECT_TRUE(call("mock_clear", {{"sessionId", session + 1}}).value.is_null());
  EXPECT_TRUE(call("mock_exchange", {{"id", 1}, {"sessionId", session}}).ok);
  EXPECT_TRUE(call("mock_clear", {{"sessionId", session}}).ok);
  // Once cleared, id 1 is gone. The next request gets id 2, so ids keep counting across a clear.
  EXPECT_FALSE(call("mock_exchange", {{"id", 1}, {"sessionId", session}}).ok);
  mock::testing::get(port_of(started), "/users");
  EXPECT_TRUE(call("mock_exchange", {{"id", 2}, {"sessionId", session}}).ok);

  // Stopping with no session or an unknown one stops nothing and hands back no drafts. The server
  // still answers mock_recordings afterwards.
  EXPECT_EQ(call("mock_stop", {{"sessionId", nullptr}}).value, ordered_json::array());
  EXPECT_EQ(call("mock_stop", {{"sessionId", session + 5}}).value, ordered_json::array());
  EXPECT_TRUE(call("mock_recordings", {{"sessionId", session}}).ok);
  // The right session stops the server. A second stop finds nothing and also answers an empty
  // array.
  EXPECT_EQ(call("mock_stop", {{"sessionId", session}}).value, ordered_json::array());
  EXPECT_EQ(call("mock_stop", {{"sessionId", session}}).value, ordered_json::array());
  Reply after = call("mock_recordings", {{"sessionId", session}});
  ASSERT_FALSE(after.ok);
  EXPECT_EQ(after.value.at("message"), "the mock server is not running");
  EXPECT_FALSE(call("mock_exchange", {{"id", 2}, {"sessionId", session}}).ok);

  // The port is free again and a new start takes the next session id.
  const ordered_json again = start({{"port", port_of(started)}});
  EXPECT_EQ(again.at("sessionId"), session + 1);
}

TEST_F(MockFixture, AStopOrRestartAnswersTheForwardedRequestFirst) {
  // Runs the same check for a stop and for a restart on the same port. Each round stops the server
  // at its end so the next round starts clean.
  for (const char* how : {"mock_stop", "mock_start"}) {
    SCOPED_TRACE(how);
    mock::testing::HeldUpstream up;
    collection.write("collection.yaml", "name: Demo\nmock:\n  upstream: '" + up.server.url() + "'\n");
    const ordered_json started = start({{"mode", "passthrough"}});
    const std::uint16_t port = port_of(started);
    mock::testing::Connection caller(port, 30s);
    // The request is sent raw and the upstream holds it. Waiting for its arrival makes sure it is
    // in flight before the command runs.
    caller.send("POST /orders HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nabcde");
    up.wait_for_arrival();
    auto stopping = std::async(std::launch::async, [&] {
      if (std::string_view(how) == "mock_stop") return call("mock_stop", {{"sessionId", started.at("sessionId")}});
      return call("mock_start", {{"root", root()}, {"port", port}, {"environment", nullptr}, {"mode", "passthrough"},
                                 {"record", false}, {"drafts", nullptr}});
    });
    // The command cannot return while the upstream holds the request.
    EXPECT_EQ(stopping.wait_for(200ms), std::future_status::timeout);
    // Once released, the upstream answers 201 with a body derived from "abcde". That answer
    // reaches the caller before the command finishes, and the upstream saw the request only once.
    up.release();
    const auto answer = caller.read();
    EXPECT_EQ(answer.status, 201u) << answer.error;
    EXPECT_EQ(answer.body, mock::testing::HeldUpstream::body_for("abcde"));
    const Reply done = stopping.get();
    EXPECT_TRUE(done.ok) << done.value;
    EXPECT_EQ(up.server.requests().size(), 1u);
    // A restart binds the same port once the old server has answered.
    if (std::string_view(how) == "mock_start") {
      EXPECT_EQ(port_of(done.value), port);
    }
    commands::stop_mock_for(*state, "");
  }
}

TEST_F(MockFixture, FailedStartsLeaveNothingRunning) {
  const ordered_json started = start();
  // chaos 150 lies outside the allowed range of 0 to 100.
  collection.write("collection.yaml", "name: Demo\nmock:\n  chaos: 150\n");
  Reply bad = call("mock_start", {{"root", root()}, {"port", 0}, {"environment", nullptr}, {"mode", "mock"},
                                  {"record", false}, {"drafts", nullptr}});
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.value.at("code"), "mock_config_error");
  EXPECT_EQ(bad.value.at("message"), "chaos must be between 0 and 100");
  // A failed start still stops the server that was running, so the old port refuses connections
  // and the old session is gone.
  EXPECT_ANY_THROW(mock::testing::get(port_of(started), "/users"));  // the old server is gone: refused
  EXPECT_FALSE(call("mock_recordings", {{"sessionId", started.at("sessionId")}}).ok);

  // Errors raised by a command come back as an object, while arguments that fail to decode come
  // back as a string. "Mock" is not an accepted mode, a numeric draft path does not decode, and
  // 70000 is above the largest 16-bit port, 65535.
  Reply relative = call("mock_start", {{"root", "relative/dir"}, {"port", 0}, {"environment", nullptr},
                                       {"mode", "mock"}, {"record", false}, {"drafts", nullptr}});
  ASSERT_FALSE(relative.ok);
  EXPECT_TRUE(relative.value.is_object());

  Reply mode = call("mock_start", {{"root", root()}, {"port", 0}, {"environment", nullptr}, {"mode", "Mock"},
                                   {"record", false}, {"drafts", nullptr}});
  ASSERT_FALSE(mode.ok);
  EXPECT_TRUE(mode.value.is_string());
  EXPECT_NE(mode.value.get<std::string>().find("invalid args `mode` for command `mock_start`"), std::string::npos);

  Reply drafts = call("mock_start", {{"root", root()}, {"port", 0}, {"environment", nullptr}, {"mode", "mock"},
                                     {"record", false}, {"drafts", ordered_json::array({{{"path", 1}}})}});
  ASSERT_FALSE(drafts.ok);
  EXPECT_NE(drafts.value.get<std::string>().find("invalid args `drafts`"), std::string::npos) << drafts.value;

  Reply port = call("mock_start", {{"root", root()}, {"port", 70000}, {"environment", nullptr}, {"mode", "mock"},
                                   {"record", false}, {"drafts", nullptr}});
  EXPECT_TRUE(port.value.is_string());
}

TEST_F(MockFixture, RecordsResolvesAndRestoresDrafts) {
  // The upstream answers with JSON whose keys come b before a.
  korvane::testing::HttpServer upstream([](const korvane::testing::ReceivedRequest&) {
    return korvane::testing::Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = R"({"b":2,"a":1})"};
  });
  collection.write("collection.yaml", "name: Demo\nmock:\n  upstream: '" + upstream.url() + "'\n");
  collection.write("live.yaml", "name: Live\nmethod: GET\nurl: /live\n");
  const ordered_json started = start({{"mode", "passthrough"}});
  const std::uint64_t session = started.at("sessionId");
  // The reported upstream drops the trailing slash that upstream.url() ends with.
  EXPECT_EQ(started.at("upstream"), upstream.url().substr(0, upstream.url().size() - 1));
  EXPECT_EQ(mock::testing::get(port_of(started), "/live").body, R"({"b":2,"a":1})");
  // In passthrough mode even /users, which has an example, is forwarded.
  mock::testing::get(port_of(started), "/users");  // forwarded too: passthrough

  // A root other than the server's answers as if no server ran. A relative root fails with a
  // different error before that lookup.
  Reply wrong_root = call("mock_record", {{"root", folders.home_text()}, {"id", 1}, {"sessionId", session}});
  EXPECT_EQ(wrong_root.value.at("message"), "the mock server is not running");
  Reply relative = call("mock_record", {{"root", "x"}, {"id", 1}, {"sessionId", session}});
  EXPECT_NE(relative.value.at("message"), "the mock server is not running");

  // Recording exchange 1 twice adds two examples to live.yaml's draft, the second named with " 2",
  // and raises its revision to 2. savedExamples is empty because the file had no examples.
  Reply first = call("mock_record", {{"root", root()}, {"id", 1}, {"sessionId", session}});
  ASSERT_TRUE(first.ok) << first.value;
  Reply second = call("mock_record", {{"root", root()}, {"id", 1}, {"sessionId", session}});
  ASSERT_TRUE(second.ok) << second.value;
  ASSERT_EQ(second.value.size(), 1u);
  const auto& draft = second.value.at(0);
  EXPECT_EQ(draft.at("path"), "live.yaml");
  EXPECT_EQ(draft.at("savedExamples"), ordered_json::array());
  EXPECT_EQ(draft.at("revision"), 2);
  const auto& examples = draft.at("request").at("examples");
  ASSERT_EQ(examples.size(), 2u);
  EXPECT_EQ(examples.at(0).at("name"), "Recorded 200");
  EXPECT_EQ(examples.at(1).at("name"), "Recorded 200 2");
  // The recorded body compacts with its keys a then b, not in the order the upstream sent them.
  EXPECT_EQ(text::json_compact(examples.at(0).at("body")), R"({"a":1,"b":2})");

  // A stale resolve is true and keeps the draft; an old revision is false.
  EXPECT_EQ(call("mock_resolve_recording", {{"sessionId", session + 9}, {"path", "live.yaml"}, {"revision", 1}}).value,
            true);
  EXPECT_EQ(call("mock_resolve_recording", {{"sessionId", session}, {"path", "live.yaml"}, {"revision", 1}}).value,
            false);

  // Stop hands back the drafts; a new start restores them and continues the revisions.
  Reply stopped = call("mock_stop", {{"sessionId", session}});
  ASSERT_EQ(stopped.value.size(), 1u);
  // Drafts passed to a new start are restored under the new session at their revision, and in mock
  // mode /live is answered from the recorded example.
  const ordered_json restarted = start({{"mode", "mock"}, {"drafts", stopped.value}});
  const std::uint64_t next = restarted.at("sessionId");
  // The recorded example is served from the draft.
  EXPECT_EQ(mock::testing::get(port_of(restarted), "/live").body, R"({"a":1,"b":2})");
  Reply kept = call("mock_recordings", {{"sessionId", next}});
  ASSERT_EQ(kept.value.size(), 1u);
  EXPECT_EQ(kept.value.at(0).at("revision"), 2);
  // Resolving at the current revision drops the draft.
  EXPECT_EQ(call("mock_resolve_recording", {{"sessionId", next}, {"path", "live.yaml"}, {"revision", 2}}).value, true);
  EXPECT_EQ(call("mock_recordings", {{"sessionId", next}}).value, ordered_json::array());
  // Exchange 1 of the new session was answered by the draft's example, not by an upstream, so it
  // cannot be recorded.
  Reply answered_by_example = call("mock_record", {{"root", root()}, {"id", 1}, {"sessionId", next}});
  EXPECT_EQ(answered_by_example.value.at("message"), "only real API responses can be recorded");
}

TEST_F(MockFixture, RecordedDraftSavesHeaderNamesAsSent) {
  korvane::testing::HttpServer upstream([](const korvane::testing::ReceivedRequest&) {
    return korvane::testing::Reply{.status = 200,
                                   .headers = {{"X-Custom-Header", "A"}, {"content-TYPE", "application/json"}},
                                   .body = R"({"ok":true})"};
  });
  collection.write("collection.yaml", "name: Demo\nmock:\n  upstream: '" + upstream.url() + "'\n");
  collection.write("live.yaml", "name: Live\nmethod: GET\nurl: /live\n");
  // With record on, the forwarded answer is recorded as it arrives, and its event says so.
  const ordered_json started = start({{"mode", "passthrough"}, {"record", true}});
  const std::uint64_t session = started.at("sessionId");
  EXPECT_EQ(mock::testing::get(port_of(started), "/live").status, 200u);
  const auto events = app.named("mock:event", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("recorded"), true);

  // The traffic record shows lower-case names.
  Reply exchange = call("mock_exchange", {{"id", 1}, {"sessionId", session}});
  ASSERT_TRUE(exchange.ok) << exchange.value;
  EXPECT_EQ(exchange.value.at("response").at("headers"),
            ordered_json::parse(R"([["x-custom-header","A"],["content-type","application/json"]])"));

  // The draft, saved the way the page saves it, writes the names as the upstream sent them.
  Reply drafts = call("mock_recordings", {{"sessionId", session}});
  ASSERT_EQ(drafts.value.size(), 1u);
  const auto& draft = drafts.value.at(0);
  // The draft keeps the header names exactly as the upstream sent them.
  EXPECT_EQ(draft.at("request").at("examples").at(0).at("headers"),
            ordered_json::parse(R"({"X-Custom-Header":"A","content-TYPE":"application/json"})"));
  // request_save writes the draft to live.yaml, and resolving at the draft's revision then answers
  // true.
  Reply saved = call("request_save", {{"root", root()},
                                      {"requestPath", draft.at("path")},
                                      {"request", draft.at("request")},
                                      {"expectedExamples", draft.at("savedExamples")}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(call("mock_resolve_recording", {{"sessionId", session}, {"path", "live.yaml"},
                                            {"revision", draft.at("revision")}}).value,
            true);
  // The saved file has the upstream's spelling of the names and none of the lower-case forms.
  const std::string file = collection.read("live.yaml");
  EXPECT_NE(file.find("X-Custom-Header: A"), std::string::npos) << file;
  EXPECT_NE(file.find("content-TYPE: application/json"), std::string::npos) << file;
  EXPECT_EQ(file.find("x-custom-header"), std::string::npos) << file;
  EXPECT_EQ(file.find("content-type"), std::string::npos) << file;
}

TEST_F(MockFixture, ReloadEmitsItsOutcome) {
  // With no server running, a reload emits nothing within 50 ms.
  commands::reload_mock(*state, app);
  EXPECT_TRUE(app.named("mock:reloaded", 1, 50ms).empty());

  collection.write("collection.yaml", "name: Demo\nmock:\n  upstream: http://api.example.com/v1/\n");
  const ordered_json started = start({{"mode", "hybrid"}});
  const std::uint64_t session = started.at("sessionId");
  // The trailing slash of the configured upstream is dropped.
  EXPECT_EQ(started.at("upstream"), "http://api.example.com/v1");

  collection.write("collection.yaml", "name: Demo\nmock:\n  upstream: http://api.example.com/v2\n");
  collection.write("users.yaml",
                   "name: Users\nmethod: GET\nurl: /users\nexamples:\n- name: ok\n  status: 200\n  body: changed\n");
  // The reload picks up both the new upstream and the changed example. It reports the session and
  // the new upstream in that key order.
  commands::reload_mock(*state, app);
  auto reloaded = app.named("mock:reloaded", 1);
  ASSERT_EQ(reloaded.size(), 1u);
  EXPECT_EQ(text::json_compact(reloaded[0]), R"({"sessionId":)" + std::to_string(session) +
                                                 R"(,"upstream":"http://api.example.com/v2"})");
  // The route is reached under the upstream's path, /v2/users, and serves the changed body.
  EXPECT_EQ(mock::testing::get(port_of(started), "/v2/users").body, "changed");

  collection.write("users.yaml", "name: [broken\n");
  // A file that no longer parses reports yaml_invalid with code, message and detail in that order,
  // and the server keeps serving the routes it had.
  commands::reload_mock(*state, app);
  auto failed = app.named("mock:reload-error", 1);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].at("sessionId"), session);
  const auto& error = failed[0].at("error");
  EXPECT_EQ(error.at("code"), "yaml_invalid");
  EXPECT_TRUE(error.contains("detail"));
  EXPECT_EQ(std::vector<std::string>({"code", "message", "detail"}),
            (std::vector<std::string>{error.begin().key(), std::next(error.begin()).key(),
                                      std::next(error.begin(), 2).key()}));
  EXPECT_EQ(mock::testing::get(port_of(started), "/v2/users").body, "changed");

  // Deleting any collection stops the server.
  commands::stop_mock_for(*state, "/some/other/collection");
  EXPECT_FALSE(call("mock_recordings", {{"sessionId", session}}).ok);
}

}  // namespace
}  // namespace korvane::desktop
