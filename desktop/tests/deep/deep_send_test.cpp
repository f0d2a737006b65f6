// Deeply nested JSON through request_send end to end: a server's body with captures, GraphQL
// variables and the arguments themselves. Each send ends with a reply, and the reply is JSON text.
#include <gtest/gtest.h>

#include "../app_fixture.hpp"
#include "dispatch.hpp"
#include "model/store.hpp"
#include "shell/bridge.hpp"
#include "support/deep_values.hpp"
#include "support/http_server.hpp"
#include "text/json.hpp"

namespace korvane::desktop {
namespace {

using testing::AppFolders;
using testing::RecordingApp;
using testing::reply_value;

using korvane::testing::deep_text;
using korvane::testing::kDeep;
using korvane::testing::Shape;

// One started app with an empty collection at col. Every send uses no environment and the same
// sendId.
struct Sending {
  AppFolders folders;
  std::shared_ptr<AppState> state = folders.start();
  RecordingApp app;
  std::filesystem::path root = folders.tree / "col";

  Sending() { EXPECT_TRUE(model::disk::create_collection(root, "Col")); }

  // Builds the argument text the page would send, in which only the request varies.
  Reply send(const nlohmann::json& request) {
    const std::string args = nlohmann::json{{"root", root.string()},
                                            {"request", request},
                                            {"environment", nullptr},
                                            {"globals", nlohmann::json::object()},
                                            {"runtime", nlohmann::json::object()},
                                            {"sendId", "deep"}}
                                 .dump();
    return dispatch(*state, app, "request_send", args);
  }
};

// What the page receives: the reply as JSON text, which must read back.
void expect_json_reply(const Reply& reply) {
  // The envelope must parse back with text::kMaxJsonDepth as the nesting limit, so a reply too
  // deep to read fails here.
  EXPECT_TRUE(text::read_json(shell::reply_envelope(reply), text::kMaxJsonDepth));
}

TEST(DeepSend, ADeepBodyIsShownAndItsCapturesFindNothing) {
  Sending s;
  // kDeep lists shapes and depths of nested JSON, and each entry gets its own server returning
  // that text.
  for (const auto& deep : kDeep) {
    SCOPED_TRACE(deep.name);
    const std::string body = deep_text(deep.shape, deep.depth);
    korvane::testing::HttpServer server([&](const korvane::testing::ReceivedRequest&) {
      return korvane::testing::Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = body};
    });
    nlohmann::json request = {{"name", "r"}, {"method", "GET"}, {"url", server.url("/deep")}};
    request["capture"] = {{"all", "$"}, {"inner", "$.a"}};
    request["script"] = {{"post_response", "pm.test('read', function () { pm.response.json(); });"}};
    const Reply r = s.send(request);
    const auto v = reply_value(r);
    ASSERT_TRUE(r.ok) << v;
    EXPECT_EQ(v["status"], 200);
    EXPECT_EQ(v["body"], body);
    // Both captures come back null instead of failing the send, the body is returned unchanged,
    // and the script's pm.response.json() still passes.
    EXPECT_EQ(text::json_compact(v["captured"]),
              R"([{"name":"all","source":"$","value":null},{"name":"inner","source":"$.a","value":null}])");
    EXPECT_EQ(text::json_compact(v["script"]["tests"]), R"([{"name":"read","passed":true,"error":null}])");
    expect_json_reply(r);
  }
}

TEST(DeepSend, DeepGraphqlVariablesEndWithAnErrorRecord) {
  Sending s;
  for (const auto& deep : kDeep) {
    SCOPED_TRACE(deep.name);
    nlohmann::json request = {{"name", "r"}, {"method", "POST"}, {"url", "http://127.0.0.1:1/graphql"},
                              {"body_mode", "graphql"}};
    // The variables text nests past the reader's limit, so the send fails with http_error and
    // "recursion limit exceeded" as the detail.
    request["body"] = {{"query", "query Q($v: JSON) { echo(v: $v) }"}, {"variables", deep_text(deep.shape, deep.depth)}};
    const Reply r = s.send(request);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(reply_value(r), AppError::with_detail("http_error", "GraphQL variables of 'r' are not valid JSON",
                                             "recursion limit exceeded")
                           .to_json());
    expect_json_reply(r);
  }
}

TEST(DeepSend, DeepArgumentsAreRefused) {
  Sending s;
  for (const auto& deep : kDeep) {
    SCOPED_TRACE(deep.name);
    // Here the request argument itself is the deep value.
    const std::string args = R"({"root":")" + s.root.string() + R"(","request":)" + deep_text(deep.shape, deep.depth) +
                             R"(,"environment":null,"globals":{},"runtime":{},"sendId":"deep"})";
    const Reply r = dispatch(*s.state, s.app, "request_send", args);
    ASSERT_FALSE(r.ok);
    // The refusal is attributed to root, although the depth is inside request.
    EXPECT_EQ(reply_value(r), "invalid args `root` for command `request_send`: recursion limit exceeded");
    expect_json_reply(r);
  }
}

}  // namespace
}  // namespace korvane::desktop
