#include "script/flow.hpp"

#include <gtest/gtest.h>

#include "http/engine.hpp"
#include "support/http_server.hpp"

namespace korvane::script::flow {
namespace {

using model::BodyMode;
using model::Method;
using model::Value;
using model::VariableValue;

model::Request make_request(std::string pre = "", std::string post = "") {
  model::Request r;
  r.name = "Get user";
  r.method = Method::GET;
  r.url = "http://{{host}}/users";
  r.headers = {{"Accept", "application/json"}};
  r.script.pre_request = std::move(pre);
  r.script.post_response = std::move(post);
  return r;
}

struct Fixture {
  model::Script collection_script;
  model::Variables collection{{"token", VariableValue::secret("kc-token")}, {"host", VariableValue::plain("coll.test")}};
  model::Variables globals{{"shared", VariableValue::plain("from globals")}};
  TextMap runtime;
  std::optional<model::Variables> environment;
  std::unique_ptr<vars::secrets::MemorySecrets> secrets = vars::secrets::MemorySecrets::with({{"kc-token", "s3cret"}});

  FlowInputs inputs() const {
    return FlowInputs{collection_script, collection, globals, runtime, environment ? &*environment : nullptr};
  }
  std::expected<Prepared, std::unique_ptr<ScriptFailure>> prepare(const model::Request& r) const {
    return flow::prepare(r, inputs(), *secrets);
  }
};

protocol::HttpResponse ok_response(std::string body = R"({"id":7})") {
  protocol::HttpResponse r;
  r.status = 200;
  r.headers = {{"content-type", "application/json"}};
  r.body = std::move(body);
  r.duration = std::chrono::milliseconds(12);
  return r;
}

TEST(Flow, BlankScriptsRunNothing) {
  Fixture f;
  f.collection_script.pre_request = " \n\t";
  auto prepared = f.prepare(make_request("   ", "\n"));
  ASSERT_TRUE(prepared) << prepared.error()->error.debug();
  EXPECT_EQ(prepared->request.url, "http://coll.test/users");
  EXPECT_TRUE(prepared->post_scripts.empty());
  EXPECT_EQ(prepared->report, Report{});
  EXPECT_EQ(finish(std::move(*prepared), ok_response()).to_json().dump(), R"({"changes":[],"log":[],"tests":[]})");
}

TEST(Flow, PreRequestChangesReachResolutionAndTheReport) {
  Fixture f;
  f.runtime = {{"shared", "from runtime"}};
  f.collection_script.pre_request = "pm.environment.set('host', 'env.test'); console.log('collection');";
  auto prepared = f.prepare(make_request(
      "console.log(pm.variables.get('host')); pm.variables.unset('shared'); req.setHeader('X-S', '{{shared}}');"));
  ASSERT_TRUE(prepared) << prepared.error()->error.debug();
  // No environment is selected: the environment change lands in the runtime scope.
  EXPECT_EQ(prepared->request.url, "http://env.test/users");
  EXPECT_EQ(prepared->request.headers.at("X-S"), "from globals");
  EXPECT_EQ(prepared->report.changes,
            (std::vector<VariableChange>{{Scope::environment, "host", "env.test"}, {Scope::runtime, "shared", std::nullopt}}));
  EXPECT_EQ(prepared->report.log, (std::vector<LogLine>{{"log", "collection"}, {"log", "env.test"}}));
  EXPECT_FALSE(prepared->scopes.environment);
  EXPECT_EQ(prepared->scopes.runtime.at("host"), VariableValue::plain("env.test"));

  f.environment = model::Variables{};
  prepared = f.prepare(make_request());
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->scopes.environment->at("host"), VariableValue::plain("env.test"));
}

TEST(Flow, MethodsSetByScripts) {
  Fixture f;
  auto prepared = f.prepare(make_request("pm.request.method = 'patch'"));
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->request.method, Method::PATCH);

  f.collection_script.pre_request = "console.log('first');";
  auto failed = f.prepare(make_request("pm.globals.set('g', 1); console.log('second'); req.setMethod('fetch');"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error()->error.code, "script_error");
  EXPECT_EQ(failed.error()->error.message, "request pre-request: unknown method 'FETCH'");
  EXPECT_EQ(failed.error()->report.log, (std::vector<LogLine>{{"log", "first"}, {"log", "second"}}));
  EXPECT_EQ(failed.error()->report.changes, (std::vector<VariableChange>{{Scope::globals, "g", "1"}}));
}

TEST(Flow, BodyRule) {
  Fixture f;
  Value mapping = Value::map();
  mapping.add("z", Value::of_int(1));
  mapping.add("a", Value::of_string("x"));
  struct Case {
    const char* name;
    BodyMode mode;
    std::optional<Value> body;
    const char* script;
    std::optional<Value> want;
  };
  Value ordered = Value::map();
  ordered.add("a", Value::of_int(2));
  ordered.add("b", Value::of_int(1));
  const Case cases[] = {
      {"unchanged keeps the mapping", BodyMode::Auto, mapping, "req.setBody(req.getBody() === null ? 'x' : pm.request.body.raw)", mapping},
      {"json text in auto", BodyMode::Auto, std::nullopt, R"(req.setBody('{"b":1,"a":2}'))", ordered},
      {"json text in graphql", BodyMode::Graphql, Value::of_string("q"), R"(req.setBody('{"b":1,"a":2}'))", ordered},
      {"json text in raw", BodyMode::Raw, std::nullopt, R"(req.setBody('{"b":1,"a":2}'))", Value::of_string(R"({"b":1,"a":2})")},
      {"not json in auto", BodyMode::Auto, std::nullopt, "req.setBody('{nope')", Value::of_string("{nope")},
      {"empty removes", BodyMode::Auto, Value::of_string("t"), "req.setBody('')", std::nullopt},
      {"untouched absent", BodyMode::Auto, std::nullopt, "console.log(1)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = make_request(c.script);
    r.body_mode = c.mode;
    r.body = c.body;
    auto prepared = f.prepare(r);
    ASSERT_TRUE(prepared) << prepared.error()->error.debug();
    EXPECT_EQ(prepared->request.body, c.want);
    EXPECT_EQ(prepared->request.body_mode, c.mode);
  }
}

TEST(Flow, BodyTextForScripts) {
  Value mapping = Value::map();
  mapping.add("k", Value::of_string("v"));
  mapping.add("n", Value::of_int(3));
  EXPECT_EQ(body_text(std::nullopt, BodyMode::Auto), std::nullopt);
  EXPECT_EQ(body_text(Value::of_string("t"), BodyMode::Formdata), std::nullopt);
  EXPECT_EQ(body_text(Value::of_string("t"), BodyMode::Raw), "t");
  EXPECT_EQ(body_text(mapping, BodyMode::Auto), R"({"k":"v","n":3})");
  EXPECT_EQ(body_text(mapping, BodyMode::Urlencoded), "k=v\nn=3");
  EXPECT_EQ(body_text(Value::seq(), BodyMode::Urlencoded), "");
}

TEST(Flow, SecretsReachOnlyScriptsThatNameThem) {
  Fixture f;
  auto prepared = f.prepare(make_request(
      "console.log(JSON.stringify(pm.variables.toObject()));",
      "// uses token\nconsole.log(pm.variables.get('tok' + 'en'));"));
  ASSERT_TRUE(prepared) << prepared.error()->error.debug();
  EXPECT_EQ(prepared->report.log.at(0).text, R"({"shared":"from globals","host":"coll.test"})");
  EXPECT_EQ(prepared->secrets, (SecretCache{{"kc-token", "s3cret"}}));

  f.collection_script.post_response = "console.log(String(pm.variables.get('tok' + 'en')));";
  prepared = f.prepare(make_request("/* token */ console.log(pm.variables.get('token'));",
                                    "console.log(pm.variables.get('token'));"));
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->report.log.at(0).text, "s3cret");
  Report report = finish(std::move(*prepared), ok_response());
  // The collection script never names the variable, so it sees nothing even though the secret is cached.
  EXPECT_EQ(report.log, (std::vector<LogLine>{{"log", "s3cret"}, {"log", "undefined"}, {"log", "s3cret"}}));

  // A named secret that the keychain lacks is no failure for the script.
  f.secrets = vars::secrets::MemorySecrets::with({});
  f.collection_script = {};
  prepared = f.prepare(make_request("console.log(String(pm.variables.get('token')));"));
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->report.log.at(0).text, "undefined");
}

TEST(Flow, SyncCredentialsAreRefusedToScripts) {
  Fixture f;
  f.collection["creds"] = VariableValue::secret("korvane/sync/work");
  auto failed = f.prepare(make_request("console.log(pm.variables.get('creds'))"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error()->error.code, "secret_forbidden");
}

TEST(Flow, PreRequestThrowEndsWithItsLines) {
  Fixture f;
  f.collection_script.pre_request = "pm.globals.set('a', 'b'); test('t', function () {});";
  auto failed = f.prepare(make_request("console.log('x'); throw new Error('no token');"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error()->error, AppError::new_("script_error", "request pre-request: Error: no token"));
  EXPECT_EQ(failed.error()->report.changes.size(), 1u);
  EXPECT_EQ(failed.error()->report.tests.size(), 1u);
  EXPECT_EQ(failed.error()->report.log, (std::vector<LogLine>{{"log", "x"}}));

  f.collection["host"] = VariableValue::plain("{{missing}}");
  failed = f.prepare(make_request());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error()->error.code, "var_not_found");
  EXPECT_EQ(failed.error()->report.changes.size(), 1u);
}

TEST(Flow, PostResponseScriptsAndTests) {
  Fixture f;
  f.collection_script.post_response = "console.log('c'); throw 'broken';";
  auto prepared = f.prepare(make_request("", R"(
    test("status", function () { if (res.status !== 200) throw new Error("got " + res.status); });
    pm.environment.set("id", pm.response.json().id);
    console.log(pm.response.responseTime, req.getUrl());
  )"));
  ASSERT_TRUE(prepared);
  Report report = finish(std::move(*prepared), ok_response());
  EXPECT_EQ(report.log, (std::vector<LogLine>{{"log", "c"},
                                              {"error", "collection post-response: broken"},
                                              {"log", "12 http://coll.test/users"}}));
  EXPECT_EQ(report.tests, (std::vector<TestResult>{{"status", true, std::nullopt}}));
  EXPECT_EQ(report.changes, (std::vector<VariableChange>{{Scope::environment, "id", "7"}}));

  // A failed send runs no post-response script.
  prepared = f.prepare(make_request("console.log('pre')", "console.log('post')"));
  ASSERT_TRUE(prepared);
  protocol::HttpResponse failed;
  failed.error = "connect: connection refused";
  report = finish(std::move(*prepared), failed);
  EXPECT_EQ(report.log, (std::vector<LogLine>{{"log", "pre"}}));
}

TEST(Flow, UrlencodedPartsShownToPostResponse) {
  Fixture f;
  auto r = make_request("", "console.log(req.getBody(), pm.request.body.mode)");
  r.method = Method::POST;
  r.body_mode = BodyMode::Urlencoded;
  r.body = Value::of_string("a=1&b=x y");
  auto prepared = f.prepare(r);
  ASSERT_TRUE(prepared) << prepared.error()->error.debug();
  Report report = finish(std::move(*prepared), ok_response());
  EXPECT_EQ(report.log.at(0).text, "a=1\nb=x y urlencoded");
}

TEST(Flow, PrepareSendFinishOnLoopback) {
  korvane::testing::HttpServer server([](const korvane::testing::ReceivedRequest& req) {
    return korvane::testing::Reply{.status = 201,
                                   .headers = {{"X-Trace", "t-1"}},
                                   .body = R"({"echo":")" + req.header("x-token").value_or("") + "\"}"};
  });
  Fixture f;
  f.collection["host"] = VariableValue::plain(server.url("").substr(7));
  auto r = make_request("req.setHeader('X-Token', pm.variables.get('token')); req.setMethod('post'); req.setBody('{}');",
                        "test('echoed', function () { if (res.getBody().echo !== 's3cret') throw new Error(res.body.echo); });"
                        "pm.globals.set('trace', res.getHeader('x-trace'));");
  auto prepared = f.prepare(r);
  ASSERT_TRUE(prepared) << prepared.error()->error.debug();
  auto protocol = http::HttpProtocol::new_(http::HttpConfig{});
  ASSERT_TRUE(protocol) << protocol.error().debug();
  auto response = protocol->send(prepared->request);
  ASSERT_TRUE(response) << response.error().debug();
  EXPECT_EQ(response->status, 201);
  Report report = finish(std::move(*prepared), *response);
  EXPECT_EQ(report.tests, (std::vector<TestResult>{{"echoed", true, std::nullopt}}));
  EXPECT_EQ(report.changes, (std::vector<VariableChange>{{Scope::globals, "trace", "t-1"}}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "POST");
  EXPECT_EQ(server.requests()[0].body, "{}");
}

}  // namespace
}  // namespace korvane::script::flow
