/*
 * Checks the script runner from end to end, through run_with_log, input_json, assemble_source,
 * read_output and to_json. Each run encodes a ScriptInput as a compact JSON document and wraps the
 * user's script in a fixed source template. It runs the result in a fresh engine and decodes what
 * the script finishes with into an Output of request, variable changes, log lines and test
 * results. A failed run yields an AppError instead, with a side log that holds only the lines
 * logged before an ordinary throw. The limit tests pin the loop, call-depth, stack and CPU-time
 * bounds, which the script cannot catch or swallow.
 */
#include "script/runner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace korvane::script {
namespace {

// Baseline pre-request input that most tests start from. "shared" sits in both the runtime and
// globals scopes so the merged-view test can show which scope wins. The URL keeps its {{host}}
// placeholder, and the encoding test expects it verbatim, so the runner does not expand
// placeholders here.
ScriptInput pre_input() {
  ScriptInput in;
  in.kind = Kind::pre;
  in.request_name = "Get user";
  in.variables.runtime = {{"shared", "from runtime"}};
  in.variables.environment = {{"host", "example.test"}};
  in.variables.collection = {{"token", "abc"}};
  in.variables.globals = {{"shared", "from globals"}, {"region", "eu"}};
  // Fields in order are url, method, headers, body and bodyMode. The body starts empty, which
  // scripts read back as null.
  in.request = ScriptRequest{"https://{{host}}/users", "GET", {{"Accept", "application/json"}}, std::nullopt, "auto"};
  return in;
}

// Post-response input: the same request plus a 201 response. Response headers are a list of pairs,
// so the two set-cookie entries both survive; the tests rely on that to show first-match lookup
// against last-wins object views.
ScriptInput post_input() {
  ScriptInput in = pre_input();
  in.kind = Kind::post;
  in.response = ScriptResponse{201,
                               {{"content-type", "application/json"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"}},
                               R"({"id":7,"name":"Ada"})",
                               42};
  return in;
}

// Runs a script that must succeed and returns its Output. Any failure is recorded through gtest,
// and an empty Output comes back so the caller's own checks fail instead of dereferencing an
// error.
Output run_ok(std::string_view script, const ScriptInput& in = pre_input()) {
  auto got = run_with_log("request pre-request", script, in);
  // The debug text is built only when the run failed; on success the stream gets an empty string.
  EXPECT_TRUE(got.result.has_value()) << (got.result ? "" : got.result.error().debug());
  if (!got.result) return {};
  // On success every line travels inside Output.log, so the side log must stay empty.
  EXPECT_TRUE(got.log.empty());
  return *got.result;
}

// Runs a script that must fail and returns its AppError. The label becomes the prefix of the error
// message, and the side log is copied out through the optional pointer before either return path.
AppError run_err(std::string_view script, const ScriptInput& in = pre_input(),
                 std::vector<LogLine>* log = nullptr, std::string_view label = "request pre-request") {
  auto got = run_with_log(label, script, in);
  EXPECT_FALSE(got.result.has_value());
  if (log) *log = got.log;
  // An unexpected success has already been recorded by the check above; a default AppError keeps
  // the caller's comparisons failing.
  if (got.result) return {};
  return got.result.error();
}

TEST(ScriptInputDocument, IsCompactWithKeysInOrder) {
  ScriptInput in = post_input();
  // All four scopes are cleared so each one must still appear as an empty object.
  in.variables = {};
  in.variables.runtime = {{"b", "2"}, {"a", "\"q\"\n\x01é"}};
  in.request.body = "x";
  auto doc = input_json(in);
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc,
            R"({"kind":"post","requestName":"Get user","variables":{"runtime":{"a":"\"q\"\n\u0001é","b":"2"},)"
            R"("environment":{},"collection":{},"globals":{}},"request":{"url":"https://{{host}}/users",)"
            R"("method":"GET","headers":{"Accept":"application/json"},"body":"x","bodyMode":"auto"},)"
            R"("response":{"status":201,"headers":[["content-type","application/json"],["set-cookie","a=1"],)"
            R"(["set-cookie","b=2"]],"body":"{\"id\":7,\"name\":\"Ada\"}","durationMs":42}})");
  // A missing body and a missing response encode as explicit nulls rather than being left out.
  in.kind = Kind::pre;
  in.response.reset();
  in.request.body.reset();
  doc = input_json(in);
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->find(R"("body":null,"bodyMode":"auto"},"response":null})"), std::string::npos);
}

// Text that is not valid UTF-8 fails before any script runs: 0xff never appears in UTF-8, and a
// trailing 0xc3 lead byte has no continuation byte. Both the request URL and the response body are
// checked.
TEST(ScriptInputDocument, TextThatIsNotUtf8CannotBeEncoded) {
  ScriptInput in = pre_input();
  in.request.url = "http://a/\xff";
  ScriptInput post = post_input();
  post.response->body = "ok \xc3";
  // The script is empty, so the error can only come from encoding the input.
  for (const ScriptInput& bad : {in, post}) {
    auto got = run_with_log("request pre-request", "", bad);
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error().code, "internal_error");
    EXPECT_EQ(got.result.error().message, "cannot encode script input");
    EXPECT_TRUE(got.result.error().detail.has_value());
  }
}

// The template declares the input and the API names first, then wraps the user's code in a
// function called at once, which is why a bare top-level return works. An Error-like value becomes
// "name: message" and anything else goes through String. The result always reaches __finish, so a
// throw still produces a report.
TEST(ScriptSource, FollowsTheTemplate) {
  const std::string source = assemble_source("USER();");
  ASSERT_TRUE(source.starts_with("var __input;\nvar pm, bru, req, res, console, test, expect, require, setTimeout, setInterval;\n"));
  EXPECT_TRUE(source.ends_with(
      "\nvar __error = null;\ntry {\n(function () {\nUSER();\n})();\n} catch (e) {\n"
      "  __error = e && e.name !== undefined && e.message !== undefined ? e.name + \": \" + e.message : String(e);\n"
      "}\n__finish(__error);"));
}

TEST(ScriptRun, QuietScriptLeavesEverythingUnchanged) {
  // "return" stops the wrapper function early, so the environment write after it never happens and
  // no change is recorded.
  for (const char* script : {"", "var a = 1;", "return", "return; pm.environment.set('x', 1);"}) {
    SCOPED_TRACE(script);
    Output out = run_ok(script);
    EXPECT_EQ(out.request, pre_input().request);
    EXPECT_TRUE(out.changes.empty());
    EXPECT_TRUE(out.log.empty());
    EXPECT_TRUE(out.tests.empty());
    EXPECT_FALSE(out.error);
  }
}

// Each write records one change in call order, without merging. Values are stored as text: the
// number 1 reads back as the string "1", null and undefined both become "", and an object becomes
// JSON in its insertion key order (b before a). Unsetting records a nullopt value even for a name
// that never existed. pm.variables and the bru*Var calls target runtime, and __proto__ behaves as
// an ordinary name.
TEST(ScriptRun, VariableChangesPerScope) {
  Output out = run_ok(R"(
    pm.environment.set("n", 1);
    console.log(pm.environment.get("n"), typeof pm.environment.get("n"));
    pm.collectionVariables.set("c", null);
    pm.globals.set("g", undefined);
    pm.variables.set("o", {b: [1, "x"], a: true});
    bru.setVar("r", "plain");
    bru.setEnvVar("e2", 2.5);
    bru.setGlobalEnvVar("g2", "G");
    pm.variables.unset("never-there");
    bru.deleteVar("shared");
    pm.environment.unset("host");
    pm.globals.set("__proto__", "odd name");
    console.log(pm.globals.get("__proto__"), pm.globals.has("__proto__"));
  )");
  const std::vector<VariableChange> want{
      {Scope::environment, "n", "1"},         {Scope::collection, "c", ""},
      {Scope::globals, "g", ""},              {Scope::runtime, "o", R"({"b":[1,"x"],"a":true})"},
      {Scope::runtime, "r", "plain"},         {Scope::environment, "e2", "2.5"},
      {Scope::globals, "g2", "G"},            {Scope::runtime, "never-there", std::nullopt},
      {Scope::runtime, "shared", std::nullopt}, {Scope::environment, "host", std::nullopt},
      {Scope::globals, "__proto__", "odd name"},
  };
  EXPECT_EQ(out.changes, want);
  ASSERT_EQ(out.log.size(), 2u);
  EXPECT_EQ(out.log[0].text, "1 string");
  EXPECT_EQ(out.log[1].text, "odd name true");
}

// The merged view searches runtime first, so "shared" reads "from runtime" although globals also
// holds it, while per-scope getters read only their own scope. toObject returns a copy, so
// assigning to it leaves the stored host unchanged. The event name in a pre-request run is
// "prerequest".
TEST(ScriptRun, MergedViewSearchesRuntimeFirst) {
  Output out = run_ok(R"(
    var all = pm.variables.toObject();
    console.log(pm.variables.get("shared"), all.shared, all.region, all.token, all.host);
    console.log(pm.variables.has("region"), pm.variables.has("nope"), bru.hasVar("token"));
    console.log(bru.getVar("host"), bru.getEnvVar("host"), bru.getCollectionVar("token"), bru.getGlobalEnvVar("shared"));
    console.log(pm.environment.get("token"), pm.environment.has("host"), pm.globals.get(undefined));
    pm.environment.toObject().host = "changed";
    console.log(pm.environment.get("host"));
    console.log(pm.info.requestName, pm.info.eventName, bru.getRequestName(), req.getName());
  )");
  // Reads alone never produce changes, and get(undefined) yields undefined rather than throwing.
  ASSERT_EQ(out.log.size(), 6u);
  EXPECT_EQ(out.log[0].text, "from runtime from runtime eu abc example.test");
  EXPECT_EQ(out.log[1].text, "true false true");
  EXPECT_EQ(out.log[2].text, "example.test example.test abc from globals");
  EXPECT_EQ(out.log[3].text, "undefined true undefined");
  EXPECT_EQ(out.log[4].text, "example.test");
  EXPECT_EQ(out.log[5].text, "Get user prerequest Get user Get user");
  EXPECT_TRUE(out.changes.empty());
}

// Arguments are joined by single spaces. Strings print raw and objects print as JSON. A cyclic
// object cannot become JSON and falls back to "[object Object]". A call with no arguments gives an
// empty line. Only log, info, warn and error exist, each tagged with its own level, so
// console.debug is undefined.
TEST(ScriptRun, ConsoleLinesUseTheDisplayConversion) {
  Output out = run_ok(R"(
    console.log("text", 5, null, undefined, {a: [1]});
    console.info();
    var cyclic = {}; cyclic.self = cyclic;
    console.warn(cyclic, [1, 2], true, null);
    console.error("é ☃ 😀");
    console.log(typeof console.debug, Object.keys(console).join(","));
  )");
  const std::vector<LogLine> want{
      {"log", R"(text 5 null undefined {"a":[1]})"},
      {"info", ""},
      {"warn", "[object Object] [1,2] true null"},
      {"error", "é ☃ 😀"},
      {"log", "undefined log,info,warn,error"},
  };
  EXPECT_EQ(out.log, want);
}

// A test passes when its function returns without throwing, whatever it returns. A thrown Error
// reports its message, or its name when the message is empty ("TypeError"). A thrown string
// reports itself, and a thrown null reports "null". A non-function fails with some message. A
// numeric name becomes text ("42"). Calling the setTimeout stub inside a test is caught and
// recorded as that test's failure.
TEST(ScriptRun, TestsPassAndFail) {
  Output out = run_ok(R"(
    test("passes", function () { return false; });
    pm.test("throws an Error", function () { throw new Error("expected 200"); });
    test("throws a string", function () { throw "plain"; });
    test("empty message", function () { throw new TypeError(""); });
    test("not a function", 5);
    test(42, function () { setTimeout(function () {}, 1); });
    test("throws null", function () { throw null; });
  )");
  ASSERT_EQ(out.tests.size(), 7u);
  EXPECT_EQ(out.tests[0], (TestResult{"passes", true, std::nullopt}));
  EXPECT_EQ(out.tests[1], (TestResult{"throws an Error", false, "expected 200"}));
  EXPECT_EQ(out.tests[2], (TestResult{"throws a string", false, "plain"}));
  EXPECT_EQ(out.tests[3], (TestResult{"empty message", false, "TypeError"}));
  EXPECT_EQ(out.tests[4].name, "not a function");
  EXPECT_FALSE(out.tests[4].passed);
  EXPECT_TRUE(out.tests[4].error.has_value());
  EXPECT_EQ(out.tests[5], (TestResult{"42", false, "setTimeout is not available in Korvane"}));
  EXPECT_EQ(out.tests[6], (TestResult{"throws null", false, "null"}));
}

TEST(ScriptRun, RequestEditsInPreRequest) {
  ScriptInput in = pre_input();
  in.request.headers = {{"Content-Type", "text/plain"}, {"X-Old", "1"}};
  Output out = run_ok(R"(
    pm.request.url = "https://other.test/";
    pm.request.method = "patch";
    pm.request.headers.upsert({key: "content-type", value: "application/json"});
    pm.request.headers.add({key: "X-Num", value: 3});
    pm.request.headers.remove("x-OLD");
    console.log(pm.request.headers.get("CONTENT-TYPE"), pm.request.headers.has("x-num"), pm.request.headers.get("none"));
    var seen = []; pm.request.headers.each(function (h) { seen.push(h.key + "=" + h.value); });
    console.log(seen.join(";"), pm.request.body.raw, pm.request.body.mode);
    pm.request.body = {raw: {a: 1}};
    console.log(pm.request.body.raw, req.getBody().a);
  )", in);
  EXPECT_EQ(out.request.url, "https://other.test/");
  EXPECT_EQ(out.request.method, "PATCH");
  // The output map is ordered by bytes, so "X-Num" sorts before "content-type" even though each()
  // visited them the other way round.
  EXPECT_EQ(out.request.headers, (TextMap{{"X-Num", "3"}, {"content-type", "application/json"}}));
  EXPECT_EQ(out.request.body, R"({"a":1})");
  ASSERT_EQ(out.log.size(), 3u);
  EXPECT_EQ(out.log[0].text, "application/json true undefined");
  // each() walks headers in their current order within the script, and an absent body reads as
  // null with mode "auto".
  EXPECT_EQ(out.log[1].text, "content-type=application/json;X-Num=3 null auto");
  EXPECT_EQ(out.log[2].text, R"({"a":1} 1)");
}

// setHeaders replaces every header, so Accept is gone. It copies inherited enumerable properties
// as well as own ones, and null becomes "". setBody keeps non-JSON text as it is. getBody parses
// JSON text, so {raw: 5} reads back as the number 5, while an array is stored as "[1,2]".
TEST(ScriptRun, RequestFunctionsOfReq) {
  Output out = run_ok(R"(
    req.setUrl("u"); req.setMethod("delete");
    req.setHeader("A", 1);
    console.log(req.getUrl(), req.getMethod(), req.getHeader("a"), JSON.stringify(req.getHeaders()), req.getBody());
    var proto = {inherited: "yes"}; var obj = Object.create(proto); obj.own = null;
    req.setHeaders(obj);
    req.setBody("not json");
    console.log(req.getBody());
    req.setBody({raw: 5});
    console.log(req.getBody());
    req.setBody([1, 2]);
  )");
  EXPECT_EQ(out.request.url, "u");
  EXPECT_EQ(out.request.method, "DELETE");
  EXPECT_EQ(out.request.headers, (TextMap{{"inherited", "yes"}, {"own", ""}}));
  EXPECT_EQ(out.request.body, "[1,2]");
  ASSERT_EQ(out.log.size(), 3u);
  // Before setHeaders the original Accept stays alongside the added "A", and getHeader("a") finds
  // "A" without regard to case.
  EXPECT_EQ(out.log[0].text, R"(u DELETE 1 {"Accept":"application/json","A":"1"} null)");
  EXPECT_EQ(out.log[1].text, "not json");
  EXPECT_EQ(out.log[2].text, "5");
}

// With a form-data body each of the three body setters logs the same warning and leaves the body
// empty instead of failing the run.
TEST(ScriptRun, SetBodyOnFormDataOnlyWarns) {
  ScriptInput in = pre_input();
  in.request.body_mode = "formdata";
  Output out = run_ok(R"(req.setBody({raw: "x"}); pm.request.body.update("y"); pm.request.body = "z";)", in);
  EXPECT_EQ(out.request.body, std::nullopt);
  const LogLine warn{"warn", "setBody is ignored for multipart form-data"};
  EXPECT_EQ(out.log, (std::vector<LogLine>{warn, warn, warn}));
}

// Every guard and stub throws an Error whose text the run reports after the label and "Error: ". A
// thrown guard is a script_error with no detail.
TEST(ScriptRun, GuardsAndStubsThrowTheirTexts) {
  struct Case {
    const char* script;
    Kind kind;
    const char* message;
  };
  // All cases are run with the label "request post-response", so the message prefix comes from the
  // label even for pre-request inputs; the kind only decides which guard fires.
  const char* modify = "request post-response: Error: the request can only be modified in a pre-request script";
  const char* no_response = "request post-response: Error: the response is only available in a post-response script";
  const Case cases[] = {
      {"pm.request.method = 'get'", Kind::post, modify},
      {"pm.request.url = 'x'", Kind::post, modify},
      {"pm.request.body.raw = 'x'", Kind::post, modify},
      {"pm.request.body.update('x')", Kind::post, modify},
      {"pm.request.headers.add({key: 'a', value: 'b'})", Kind::post, modify},
      {"pm.request.headers.remove('a')", Kind::post, modify},
      {"req.setUrl('x')", Kind::post, modify},
      {"req.setMethod('x')", Kind::post, modify},
      {"req.setHeader('a', 'b')", Kind::post, modify},
      {"req.setHeaders({})", Kind::post, modify},
      {"req.setBody('x')", Kind::post, modify},
      {"res.status", Kind::pre, no_response},
      {"pm.response.text()", Kind::pre, no_response},
      {"pm.response.code", Kind::pre, no_response},
      {"pm.response.headers.get('a')", Kind::pre, no_response},
      {"res.getHeaders()", Kind::pre, no_response},
      {"res.body", Kind::pre, no_response},
      {"expect(1)", Kind::pre, "request post-response: Error: expect is not available in Korvane"},
      {"require('fs')", Kind::pre, "request post-response: Error: require is not available in Korvane"},
      {"setInterval()", Kind::pre, "request post-response: Error: setInterval is not available in Korvane"},
      {"pm.expect(1)", Kind::pre, "request post-response: Error: pm.expect is not available in Korvane"},
      {"pm.sendRequest({})", Kind::pre, "request post-response: Error: pm.sendRequest is not available in Korvane"},
      {"pm.cookies.set('a')", Kind::pre, "request post-response: Error: pm.cookies is not available in Korvane"},
      {"pm.iterationData.get('a')", Kind::pre, "request post-response: Error: pm.iterationData is not available in Korvane"},
      {"bru.runRequest('a')", Kind::pre, "request post-response: Error: bru.runRequest is not available in Korvane"},
      {"bru.sleep(1)", Kind::pre, "request post-response: Error: bru.sleep is not available in Korvane"},
      {"bru.getProcessEnv('a')", Kind::pre, "request post-response: Error: bru.getProcessEnv is not available in Korvane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Request-changing calls are tried in post-response runs and response reads in pre-request
    // runs, the only kinds in which each guard applies.
    ScriptInput in = c.kind == Kind::pre ? pre_input() : post_input();
    AppError e = run_err(c.script, in, nullptr, "request post-response");
    EXPECT_EQ(e.code, "script_error");
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.detail, std::nullopt);
  }
  // The response objects themselves can be reached before a response exists.
  Output out = run_ok("console.log(typeof pm.response, typeof pm.response.headers, typeof res)");
  EXPECT_EQ(out.log.at(0).text, "object object object");
}

// The status is visible under six spellings and the duration under two. json() parses the body and
// text() returns it raw. headers.get returns the first match ("a=1"), while getHeaders and
// toObject keep the last value of a repeated name ("b=2"). The event name is "test", and the
// request passes through unchanged.
TEST(ScriptRun, ResponseInPostResponse) {
  Output out = run_ok(R"(
    console.log(pm.response.code, pm.response.status, res.status, res.getStatus(), pm.response.responseTime, res.getResponseTime());
    console.log(pm.response.json().name, res.body.id, res.getBody().id, pm.response.text());
    console.log(pm.response.headers.get("Set-Cookie"), res.getHeader("CONTENT-TYPE"), pm.response.headers.has("x"));
    console.log(JSON.stringify(res.getHeaders()), JSON.stringify(pm.response.headers.toObject()));
    console.log(pm.info.eventName);
    pm.test("status is 201", function () { if (pm.response.code !== 201) throw new Error("bad"); });
  )", post_input());
  ASSERT_EQ(out.log.size(), 5u);
  EXPECT_EQ(out.log[0].text, "201 201 201 201 42 42");
  EXPECT_EQ(out.log[1].text, R"(Ada 7 7 {"id":7,"name":"Ada"})");
  EXPECT_EQ(out.log[2].text, "a=1 application/json false");
  EXPECT_EQ(out.log[3].text,
            R"({"content-type":"application/json","set-cookie":"b=2"} {"content-type":"application/json","set-cookie":"b=2"})");
  EXPECT_EQ(out.log[4].text, "test");
  EXPECT_EQ(out.tests, (std::vector<TestResult>{{"status is 201", true, std::nullopt}}));
  EXPECT_EQ(out.request, post_input().request);

  // A body that is not JSON is still readable as text through res.body and getBody. Only json()
  // throws, and inside a test that becomes a failure with the parser's own message.
  ScriptInput text = post_input();
  text.response->body = "<html>";
  out = run_ok(R"(console.log(res.body, res.getBody()); test("json", function () { pm.response.json(); });)", text);
  EXPECT_EQ(out.log.at(0).text, "<html> <html>");
  EXPECT_EQ(out.tests.at(0), (TestResult{"json", false, "response body is not valid JSON"}));
}

// Non-ASCII names, values, header names and bodies round-trip byte for byte, U+2028 included.
// getHeader("x-ünï") finds "X-Ünï", so case folding covers these letters too, and setHeader with
// that name replaces the existing entry instead of adding a second one.
TEST(ScriptRun, NonAsciiTextCrossesUnchanged) {
  ScriptInput in = pre_input();
  in.variables.runtime = {{"naïve", "日本語 😀 \u2028"}};
  in.request.headers = {{"X-Ünï", "välue"}};
  in.request.body = "tëxt 😀";
  Output out = run_ok(R"(
    pm.environment.set("copy", pm.variables.get("naïve"));
    req.setHeader("X-Ünï", req.getHeader("x-ünï") + "!");
    req.setBody(req.getBody() + "✓");
  )", in);
  EXPECT_EQ(out.changes.at(0).value, "日本語 😀 \u2028");
  EXPECT_EQ(out.request.headers, (TextMap{{"X-Ünï", "välue!"}}));
  EXPECT_EQ(out.request.body, "tëxt 😀✓");
}

// An ordinary throw keeps the lines logged before it in the side log. The test result and variable
// change made before the throw are not returned anywhere, since a failed run carries no Output.
TEST(ScriptRun, ThrowsKeepTheLinesLoggedBefore) {
  std::vector<LogLine> log;
  AppError e = run_err(R"(
    console.log("one"); console.log("two");
    pm.test("ok", function () {});
    pm.environment.set("x", "1");
    throw new Error("no token");
  )", pre_input(), &log);
  EXPECT_EQ(e.code, "script_error");
  EXPECT_EQ(e.message, "request pre-request: Error: no token");
  EXPECT_EQ(log, (std::vector<LogLine>{{"log", "one"}, {"log", "two"}}));

  struct Case {
    const char* script;
    const char* message;
  };
  // A thrown null gives "null", an empty string gives nothing after the label, an object with name
  // and message is formatted like an Error, and otherwise its toString is used. An unknown name
  // reports the engine's own ReferenceError text.
  const Case cases[] = {
      {"throw null", "request pre-request: null"},
      {"throw ''", "request pre-request: "},
      {"throw 'plain text'", "request pre-request: plain text"},
      {"throw {name: 'Custom', message: 'shaped'}", "request pre-request: Custom: shaped"},
      {"throw {toString: function () { return 'obj'; }}", "request pre-request: obj"},
      {"undefinedFunction()", "request pre-request: ReferenceError: Can't find variable: undefinedFunction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    log.clear();
    e = run_err(c.script, pre_input(), &log);
    EXPECT_EQ(e.code, "script_error");
    EXPECT_EQ(e.message, c.message);
    // Each case fails before any console call, so no lines can come back.
    EXPECT_TRUE(log.empty());
  }
}

TEST(ScriptRun, SyntaxErrorsEndTheRunWithoutLines) {
  // A syntax error stops the whole source from parsing, so the console.log ahead of it never runs.
  // "await 1" is rejected because the wrapper function is not async, and "(function () {" leaves a
  // block open.
  for (const char* script : {"console.log('x'); var = ;", "console.log('x'); }", "await 1;", "(function () {"}) {
    SCOPED_TRACE(script);
    std::vector<LogLine> log;
    AppError e = run_err(script, pre_input(), &log, "collection pre-request");
    EXPECT_EQ(e.code, "script_error");
    EXPECT_TRUE(e.message.starts_with("collection pre-request: SyntaxError: ")) << e.message;
    EXPECT_TRUE(log.empty());
  }
}

// The 512-call depth bound ends the recursion before the engine's own stack does. Unlike an
// ordinary throw, a limit returns no lines, even though "deep" was logged first.
TEST(ScriptRun, UnboundedRecursionEndsCleanly) {
  std::vector<LogLine> log;
  AppError e = run_err("console.log('deep'); function f(n) { return f(n + 1) + 1; } f(0);", pre_input(), &log);
  EXPECT_EQ(e.code, "script_error");
  EXPECT_EQ(e.message, "request pre-request: RangeError: Maximum call depth exceeded (512 nested calls).");
  EXPECT_TRUE(log.empty());
}

// Code that the script builds at run time (eval, Function) is not counted; the time limit ends it.
TEST(ScriptRun, TheTimeLimitEndsWhatTheCountsDoNotSee) {
  // Timing starts before the run so the measured span covers engine setup as well. The indirect
  // eval runs its loop in global scope, outside the counted code, and neither catch nor finally
  // gets to log.
  const auto start = std::chrono::steady_clock::now();
  std::vector<LogLine> log;
  AppError e = run_err(R"(
    console.log("before");
    try { (0, eval)("while (true) {}"); } catch (e) { console.log("caught"); } finally { console.log("finally"); }
  )", pre_input(), &log);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(e.code, "script_error");
  EXPECT_EQ(e.message, "request pre-request: JavaScript execution terminated.");
  EXPECT_TRUE(log.empty());
  // The limit is CPU time: on a busy machine the wall clock only bounds it from below.
  EXPECT_GE(took, kScriptTimeLimit - std::chrono::milliseconds(100));
  // The upper bound is generous on purpose; it only proves the run ends within a bounded multiple
  // of the limit.
  EXPECT_LT(took, 10 * kScriptTimeLimit);
  // The next run does not inherit the ended one's state.
  EXPECT_EQ(run_ok("console.log('next')").log.at(0).text, "next");
}

// A script that works for seconds, well inside the 10 s the send pipeline gives a phase, gets its own
// result: the runner's clock, which the machine's load stretches, never ends it first. It spins on
// the wall clock, so it uses seconds of CPU time on a quiet machine and less on a busy one.
TEST(ScriptRun, LongWorkWithinTheCallersWaitIsNeverEndedByTheClock) {
  // The limit must exceed the 10 s phase wait, leaving the 2.5 s spin far inside it.
  EXPECT_GT(kScriptTimeLimit, std::chrono::seconds(10));
  // spin() checks the clock at most 10000 times per call, so each call's loop count stays well
  // under the per-call bound. The outer while counts one iteration per spin() call.
  const Output out = run_ok(R"(
    var end = Date.now() + 2500;
    function spin() { for (var i = 0; i < 10000; i++) if (Date.now() >= end) return true; return false; }
    while (!spin()) {}
    console.log("done");
  )");
  ASSERT_EQ(out.log.size(), 1u);
  EXPECT_EQ(out.log[0].text, "done");
}

// Exact messages of the three limits. Each includes the fixed label that expect_limits passes and
// the bound it enforces.
constexpr const char* kLoopLimit =
    "request pre-request: RangeError: Maximum loop iterations exceeded (1000000 in one function call).";
constexpr const char* kDepthLimit = "request pre-request: RangeError: Maximum call depth exceeded (512 nested calls).";
constexpr const char* kStackLimit = "request pre-request: RangeError: Maximum call stack size exceeded.";

// One limit scenario: a script and either the exact error it must end with or null for success.
struct LimitCase {
  std::string script;
  const char* error;  // null: the run succeeds and its first line is "done"
};

// Runs each case on a fresh pre-request input. On success only the first line is checked, since
// some scripts log more. On failure the code, message and empty side log are checked, because a
// limit returns no lines.
void expect_limits(const std::vector<LimitCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto got = run_with_log("request pre-request", c.script, pre_input());
    if (!c.error) {
      ASSERT_TRUE(got.result.has_value()) << got.result.error().debug();
      ASSERT_FALSE(got.result->log.empty());
      EXPECT_EQ(got.result->log.front().text, "done");
      continue;
    }
    ASSERT_FALSE(got.result.has_value());
    EXPECT_EQ(got.result.error().code, "script_error");
    EXPECT_EQ(got.result.error().message, c.error);
    EXPECT_TRUE(got.log.empty());
  }
}

// The bound is 1000000 iterations per function call, summed over all its loops. Nested: 999 outer
// plus 999×1000 inner gives 999999 and passes, while 1000 outer gives 1001000 and fails.
// Sequential: 500000 + 500000 passes and 500000 + 500001 fails. In the for-in case the filling
// loop's 600000 plus the 600000 keys already exceed it. Catch, finally-return, optional catch
// binding and the test() wrapper all still end the run.
TEST(ScriptLimits, LoopIterationsPerInvocation) {
  expect_limits({
      {"for (var i = 0; i < 1000000; i++) {} console.log('done');", nullptr},
      {"for (var i = 0; i < 1000001; i++) {} console.log('done');", kLoopLimit},
      {"var i = 0; while (i < 1000001) i++;", kLoopLimit},
      {"var i = 0; do { i++; } while (i < 1000001);", kLoopLimit},
      {"for (var x of new Array(1000001)) {}", kLoopLimit},
      {"var o = {}; for (var k = 0; k < 600000; k++) o[k] = 1; for (var key in o) {}", kLoopLimit},
      // Over all loops of one invocation, nested loops included.
      {"for (var i = 0; i < 500000; i++) {} for (var j = 0; j < 500000; j++) {} console.log('done');", nullptr},
      {"for (var i = 0; i < 500000; i++) {} for (var j = 0; j < 500001; j++) {}", kLoopLimit},
      {"for (var i = 0; i < 999; i++) for (var j = 0; j < 1000; j++) {} console.log('done');", nullptr},
      {"for (var i = 0; i < 1000; i++) for (var j = 0; j < 1000; j++) {}", kLoopLimit},
      // Each invocation counts on its own.
      {"function f() { for (var i = 0; i < 600000; i++) {} } f(); f(); console.log('done');", nullptr},
      {"var f = () => { for (var i = 0; i < 600000; i++) {} }; [1, 2].forEach(f); console.log('done');", nullptr},
      {"function f() { for (var i = 0; i < 1000001; i++) {} } f();", kLoopLimit},
      // The script cannot catch it, nor swallow it in a finally, nor through the prelude's test().
      {"try { for (;;) {} } catch (e) { console.log('done'); }", kLoopLimit},
      {"for (;;) { try { while (true) {} } catch (e) {} }", kLoopLimit},
      {"console.log('done'); (function () { try { for (;;) {} } finally { return; } })();", kLoopLimit},
      {"function f() { try { for (;;) {} } catch (e) { return 1; } } try { f(); } catch (e) {} console.log('done');",
       kLoopLimit},
      {"test('t', function () { for (;;) {} }); console.log('done');", kLoopLimit},
      {"try { for (;;) {} } catch ({message}) { console.log(message); }", kLoopLimit},
      {"try { for (;;) {} } catch { console.log('done'); }", kLoopLimit},
  });
}

// r(n) nests n calls, so r(512) is the deepest that fits and r(513) fails. A test callback adds
// one level, so only r(511) fits inside it. Methods and arrow functions count alike. Returns and
// throws give their depth back, so repeated shallow calls never add up, and suspended async
// functions and generators hold none.
TEST(ScriptLimits, CallDepth) {
  const std::string r = "function r(n) { if (n > 1) r(n - 1); } ";
  // t recurses like r but throws at the bottom, so a full 500-deep unwind by exception can be
  // checked for leftover depth.
  const std::string t = "function t(n) { if (n > 1) t(n - 1); else throw new Error('x'); } ";
  expect_limits({
      {r + "r(512); console.log('done');", nullptr},
      {r + "r(513);", kDepthLimit},
      {r + "try { r(513); } catch (e) { console.log('done'); }", kDepthLimit},
      {"function r(n) { try { if (n > 1) r(n - 1); } finally { return; } } r(600); console.log('done');", kDepthLimit},
      {"function r() { try { r(); } catch (e) { console.log(e.name); } } r();", kDepthLimit},
      {r + "test('deep', function () { r(512); }); console.log('done');", kDepthLimit},
      {r + "test('deep', function () { r(511); }); console.log('done');", nullptr},
      {"var o = { m(n) { return n > 1 ? o.m(n - 1) : 0; } }; o.m(513);", kDepthLimit},
      {"var f = n => n > 1 ? f(n - 1) : 0; f(512); console.log('done');", nullptr},
      {"var f = n => n > 1 ? f(n - 1) : 0; f(513);", kDepthLimit},
      // Only nesting counts: calls that return, or throw, give their depth back.
      {r + "for (var i = 0; i < 1000; i++) r(500); console.log('done');", nullptr},
      {r + t + "for (var i = 0; i < 20; i++) { try { t(500); } catch (e) {} } r(512); console.log('done');", nullptr},
      {r + "for (var i = 0; i < 600; i++) test('t' + i, function () { throw 1; }); r(511); console.log('done');",
       nullptr},
      // Suspended async functions and generators hold no depth.
      {"for (var i = 0; i < 600; i++) (async function () { await null; })(); "
       "var gs = []; for (var i = 0; i < 600; i++) { var g = (function* () { yield 1; })(); g.next(); gs.push(g); } "
       "console.log('done');",
       nullptr},
  });
}

// The loop builds an array nested 200000 deep, which makes String(a) recurse natively. The
// overflow still ends the run when raised in a catch, a finally-return, a test, a Promise
// executor, an async function or a toJSON called by console.log.
TEST(ScriptLimits, StackOverflowIsNotCatchable) {
  // Converting nested arrays to text recurses natively, past the engine's stack bound.
  const std::string deep = "var a = []; for (var i = 0; i < 200000; i++) a = [a]; ";
  expect_limits({
      {deep + "String(a);", kStackLimit},
      {deep + "try { String(a); } catch (e) { console.log('done'); }", kStackLimit},
      {deep + "(function () { try { String(a); } finally { return; } })(); console.log('done');", kStackLimit},
      {deep + "test('t', function () { String(a); }); console.log('done');", kStackLimit},
      {deep + "new Promise(function () { String(a); }); console.log('done');", kStackLimit},
      {deep + "(async function () { String(a); })(); console.log('done');", kStackLimit},
      {deep + "console.log({toJSON: function () { return String(a); }}); console.log('done');", kStackLimit},
      // Other RangeErrors stay ordinary exceptions.
      {"try { new Array(-1); } catch (e) { console.log('done'); }", nullptr},
      {"try { throw new RangeError('Maximum call depth exceeded (512 nested calls).'); } catch (e) { console.log('done'); }",
       nullptr},
  });
}

// The rewrite for counting keeps the meaning of the script. "use strict" still applies, so the
// undeclared assignment throws ReferenceError. Hoisted functions, labeled continue, destructured
// and bare catch clauses, generators, class static blocks and getter arguments behave normally. A
// top-level return still stops the script before "never".
TEST(ScriptLimits, RewrittenScriptsKeepTheirMeaning) {
  Output out = run_ok(R"("use strict";
    var undeclared = (function () { try { leaked = 1; return "sloppy"; } catch (e) { return e.name; } })();
    function hoisted() { return inner(); var inner; function inner() { return "inner"; } }
    function twice() { var x = 1; function x() {} return typeof x; }
    var seen = [];
    outer: for (var i = 0; i < 3; i++) { for (var j = 0; j < 3; j++) { if (j === 1) continue outer; seen.push(i + "" + j); } }
    try { null.x; } catch ({name}) { seen.push(name); }
    try { throw 1; } catch { seen.push("bare"); } finally { seen.push("finally"); }
    var obj = () => ({a: 1});
    var gen = function* () { for (var k = 0; k < 2; k++) yield k; };
    class C { static { C.s = 0; for (var q = 0; q < 3; q++) C.s += q; } get g() { return arguments.length; } }
    var __kvn = "mine", __kvd = "also";
    console.log(undeclared, hoisted(), twice(), seen.join(","), obj().a, [...gen()].join(""), C.s, new C().g, __kvn + __kvd);
    if (seen.length) return;
    console.log("never");
  )");
  // "00,10,20": continue outer fires at j === 1, so each i pushes only j = 0. C.s is 0 + 1 + 2 =
  // 3, and the getter sees no arguments, giving 0.
  EXPECT_EQ(out.log, (std::vector<LogLine>{
                         {"log", "ReferenceError inner number 00,10,20,TypeError,bare,finally 1 01 3 0 minealso"}}));
  // A script whose text holds the names the rewrite would use gets other names, and is still counted.
  expect_limits({{"var __kvL = function () {}, __kvC = __kvL, __kvn = 0; for (;;) {}", kLoopLimit}});
}

// Text that tries to close the wrapper and open a new function is a syntax error, so the script is
// parsed as a body on its own and cannot escape into top-level code.
TEST(ScriptLimits, AScriptCannotLeaveTheFunctionItRunsIn) {
  AppError e = run_err("}); for (;;) {} (function () {");
  EXPECT_EQ(e.code, "script_error");
  EXPECT_TRUE(e.message.starts_with("request pre-request: SyntaxError: ")) << e.message;
}

// Twelve runs each pollute a global, Array.prototype, Object.prototype and JSON.parse, and each
// following run still sees none of it. The list of global keys is identical every time.
TEST(ScriptRun, EveryRunGetsAFreshGlobalEnvironment) {
  std::string first;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    Output out = run_ok(R"(
      console.log(typeof leaked, typeof [].extra, typeof ({}).polluted, typeof JSON.parse, Object.keys(globalThis).join());
      leaked = 1; Array.prototype.extra = 1; Object.prototype.polluted = 1; JSON.parse = null;
    )");
    const std::string line = out.log.at(0).text;
    EXPECT_TRUE(line.starts_with("undefined undefined undefined function ")) << line;
    if (i == 0) first = line;
    EXPECT_EQ(line, first);
  }
}

// 18 bytes (é takes 2 and the emoji 4) become 15 UTF-16 units: 10 single-byte characters plus é, a
// space, 2 for the emoji and the newline. The NUL at index 1 survives with code 0. No
// __responseBody global is left visible to the script.
TEST(ScriptRun, ResponseBodiesArriveWhole) {
  ScriptInput in = post_input();
  in.response->body = std::string("a\0b \"q\" \\ é 😀\n", 18);
  Output out = run_ok("var b = res.body; console.log(b.length, b.charCodeAt(1), b.slice(2), typeof __responseBody);", in);
  EXPECT_EQ(out.log.at(0).text, std::string("15 0 b \"q\" \\ é 😀\n undefined"));
}

// 16 << 20 is 16777216 bytes. Holding a body that large must not trip any of the script's limits.
TEST(ScriptRun, ALargeResponseBodyDoesNotCountAgainstTheScript) {
  ScriptInput in = post_input();
  in.response->body = std::string(16u << 20, 'x');
  auto got = run_with_log("request post-response", "var ok = res.status === 201; console.log(ok);", in);
  ASSERT_TRUE(got.result.has_value()) << got.result.error().debug();
  EXPECT_EQ(got.result->log.at(0).text, "true");
}

// Promise jobs are never run before the output is taken, so their writes and log lines never
// appear. A job that would loop forever does not turn the finished run into an error either.
TEST(ScriptRun, PendingPromiseJobsNeverChangeTheOutput) {
  Output out = run_ok(R"(
    Promise.resolve().then(function () { pm.environment.set("late", "1"); console.log("late"); });
    (async function () { await null; pm.globals.set("after-await", "1"); })();
    console.log("sync");
  )");
  EXPECT_TRUE(out.changes.empty());
  EXPECT_EQ(out.log, (std::vector<LogLine>{{"log", "sync"}}));
  // A job that would never end does not turn the finished run into an error.
  out = run_ok("Promise.resolve().then(function () { for (;;) {} }); console.log('done');");
  EXPECT_EQ(out.log, (std::vector<LogLine>{{"log", "done"}}));
}

// Replacing JSON.stringify, JSON.parse or Array.prototype.push does not change how changes and
// bodies are written, and nulling or deleting __finish still lets the run finish. __input reads as
// undefined from the script, while __finish still reads as a function.
TEST(ScriptRun, ReplacedBuiltinsDoNotChangeTheOutput) {
  Output out = run_ok(R"(
    JSON.stringify = function () { return "{}"; };
    JSON.parse = function () { throw new Error("replaced"); };
    Array.prototype.push = function () { throw new Error("replaced"); };
    pm.environment.set("k", {a: 1});
    console.log("still", req.getBody());
    __finish = null; delete globalThis.__finish;
    console.log(typeof __input, typeof __finish);
  )");
  EXPECT_EQ(out.changes, (std::vector<VariableChange>{{Scope::environment, "k", R"({"a":1})"}}));
  EXPECT_EQ(out.log, (std::vector<LogLine>{{"log", "still null"}, {"log", "undefined function"}}));
}

// A throw while the output is written counts as a script error, with its message and an empty side
// log. A toJSON that makes the whole record serialize as 5 gives the same internal error and
// detail that read_output reports for wrong-shaped text.
TEST(ScriptRun, BrokenOutputIsReported) {
  // An exception while the finishing function writes the output.
  std::vector<LogLine> log;
  AppError e = run_err(
      "console.log('x'); Object.defineProperty(Object.prototype, 'toJSON', {get: function () { throw new Error('boom'); }});",
      pre_input(), &log);
  EXPECT_EQ(e.code, "script_error");
  EXPECT_EQ(e.message, "request pre-request: Error: boom");
  EXPECT_TRUE(log.empty());
  // Output that is no longer an Output record.
  e = run_err("Object.prototype.toJSON = function () { return 5; };");
  EXPECT_EQ(e.code, "internal_error");
  EXPECT_EQ(e.message, "cannot decode script output");
  EXPECT_EQ(e.detail, "invalid type: integer `5`, expected struct Output");
}

// Surrounding whitespace and unknown keys ("extra") are accepted. A missing body, change value or
// test error becomes nullopt. The failure cases show that read_output rejects trailing text,
// arrays in place of records, duplicate keys at any depth, wrong types and unknown scope names.
// The detail text follows a fixed format.
TEST(ScriptOutput, ReadsStrictly) {
  const std::string good_request = R"({"url":"u","method":"GET","headers":{"a":"1"},"bodyMode":"raw"})";
  auto ok = read_output("  \n{\"tests\":[{\"name\":\"t\",\"passed\":true}],\"extra\":{\"x\":[1,{}]},\"request\":" +
                        good_request + ",\"changes\":[{\"scope\":\"globals\",\"name\":\"n\"}],\"log\":[]}\t\n");
  ASSERT_TRUE(ok) << ok.error().debug();
  EXPECT_EQ(ok->request.headers, (TextMap{{"a", "1"}}));
  EXPECT_EQ(ok->request.body, std::nullopt);
  EXPECT_EQ(ok->changes, (std::vector<VariableChange>{{Scope::globals, "n", std::nullopt}}));
  EXPECT_EQ(ok->tests, (std::vector<TestResult>{{"t", true, std::nullopt}}));

  struct Case {
    std::string text;
    const char* detail;  // null: any reader message
  };
  // Shared tail that completes an Output after its request field.
  const std::string tail = R"(,"changes":[],"log":[],"tests":[]})";
  const Case cases[] = {
      {"not json", nullptr},
      {"{\"request\":" + good_request + tail + " x", nullptr},
      {"[]", "invalid length 0, expected struct Output with 5 elements"},
      {"\"text\"", "invalid type: string \"text\", expected struct Output"},
      {R"({"changes":[],"log":[],"tests":[]})", "missing field `request`"},
      {"{\"request\":" + good_request + R"(,"log":[],"tests":[]})", "missing field `changes`"},
      {"{\"log\":[],\"request\":" + good_request + tail, "duplicate key `log`"},
      {R"({"request":{"url":"u","method":"GET","headers":{},"bodyMode":"auto","url":"v"})" + tail, "duplicate key `url`"},
      {R"({"request":{"url":"u","method":"GET","headers":{"a":"1","a":"2"},"bodyMode":"auto"})" + tail, "duplicate key `a`"},
      {R"({"request":{"url":1,"method":"GET","headers":{},"bodyMode":"auto"})" + tail, "invalid type: integer `1`, expected a string"},
      {R"({"request":{"url":"u","method":"GET","headers":{},"bodyMode":"auto"},"changes":[{"scope":"local","name":"n"}],"log":[],"tests":[]})",
       "unknown variant `local`, expected one of `runtime`, `environment`, `collection`, `globals`"},
      {R"({"request":{"url":"u","method":"GET","headers":{},"bodyMode":"auto"},"changes":[5],"log":[],"tests":[]})",
       "invalid type: integer `5`, expected struct VariableChange"},
      {R"({"request":{"url":"u","method":"GET","headers":{},"bodyMode":"auto"},"changes":[],"log":[null],"tests":[]})",
       "invalid type: unit value, expected struct LogLine"},
      {R"({"request":{"url":"u","method":"GET","headers":{},"bodyMode":"auto"},"changes":[],"log":[],"tests":[{"name":"t","passed":"yes"}]})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"request":{"url":"u","method":"GET","headers":{},"bodyMode":"auto"},"changes":[],"log":[],"tests":[{"name":"t","name":"u","passed":true}]})",
       "duplicate key `name`"},
      {R"({"request":[],"changes":[],"log":[],"tests":[]})", "invalid length 0, expected struct ScriptRequest with 5 elements"},
      {R"({"request":{"url":"u","method":"GET","headers":{"a":1},"bodyMode":"auto"})" + tail, "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_output(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "internal_error");
    EXPECT_EQ(got.error().message, "cannot decode script output");
    ASSERT_TRUE(got.error().detail);
    // Cases with a null detail only require that some detail exists.
    if (c.detail) {
      EXPECT_EQ(*got.error().detail, c.detail);
    }
  }
}

TEST(ScriptRun, RunsAtOnceOnSeveralThreads) {
  // Two at once: with three or more engines alive together, the engine library keeps one small
  // allocation until the process ends, which the leak checker of the sanitizer build reports.
  std::vector<std::thread> threads;
  // Each thread counts into its own slot, so the counters need no lock.
  std::vector<int> ok(2, 0);
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // The value differs on every iteration, so a result leaking between runs or threads would
        // not match.
        auto got = run_with_log("request pre-request", "pm.globals.set('i', " + std::to_string(i) + ");", pre_input());
        if (got.result && got.result->changes.at(0).value == std::to_string(i)) ++ok[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, (std::vector<int>{20, 20}));
}

// to_json writes every key, null ones included, even though read_output accepts them missing.
// script_error joins the label and text with ": " and leaves the detail empty.
TEST(ScriptReportForms, WriteEveryKey) {
  EXPECT_EQ(to_json(LogLine{"warn", "w"}).dump(), R"({"level":"warn","text":"w"})");
  EXPECT_EQ(to_json(TestResult{"t", true, std::nullopt}).dump(), R"({"name":"t","passed":true,"error":null})");
  EXPECT_EQ(to_json(VariableChange{Scope::collection, "n", std::nullopt}).dump(),
            R"({"scope":"collection","name":"n","value":null})");
  EXPECT_EQ(script_error("collection post-response", "x").debug(),
            R"(AppError { code: "script_error", message: "collection post-response: x", detail: None })");
}

}  // namespace
}  // namespace korvane::script
