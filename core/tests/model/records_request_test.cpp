/*
 * Tests the request record in its YAML file form and its JSON bridge form. read_request_yaml turns
 * file text into a Request or an error string. write_request_yaml writes a fixed key order and
 * leaves out optional keys that are at their defaults. read_request_yaml_without_body reads every
 * key except the body, but must refuse exactly the inputs the full reader refuses, with the same
 * message. request_to_json and read_request_json carry the same record as JSON in object or array
 * form, and parse_method and Script::is_empty are checked against small tables of their own.
 */
#include "model/request.hpp"

#include <gtest/gtest.h>

namespace korvane::model {
namespace {

using request::read_request_json;
using request::read_request_yaml;
using request::write_request_yaml;

const std::string kMinimal = "name: a\nmethod: GET\nurl: http://x\n";

// Reads text that is expected to be valid. A failure is recorded without stopping the test, and a
// default Request is returned so that the later checks still run and report.
Request read_ok(const std::string& yaml) {
  auto got = read_request_yaml(yaml);
  // error() is only reached when got holds no value, because the conditional picks an empty string
  // otherwise.
  EXPECT_TRUE(got) << yaml << "\n" << (got ? "" : got.error());
  return got ? *got : Request{};
}

nlohmann::json json(const char* text) { return nlohmann::json::parse(text); }

// Fields left out of the file take their defaults. Writing always emits the same eight keys,
// printing empty maps as {}, an empty list as [], and an absent auth or body as null. notes,
// body_mode, form_data, capture, script and mock are omitted while they keep their defaults.
TEST(RequestFile, MinimalRequestReadsWithDefaultsAndWritesEightKeys) {
  const Request r = read_ok(kMinimal);
  EXPECT_EQ(r.name, "a");
  EXPECT_EQ(r.method, Method::GET);
  EXPECT_TRUE(r.notes.empty() && r.headers.empty() && r.params.empty() && r.capture.empty());
  EXPECT_FALSE(r.auth);
  EXPECT_FALSE(r.body);
  EXPECT_EQ(r.body_mode, BodyMode::Auto);
  EXPECT_TRUE(r.form_data.empty() && r.examples.empty());
  EXPECT_EQ(r.script, Script{});
  EXPECT_EQ(r.mock, RequestMock::Examples);
  EXPECT_EQ(write_request_yaml(r),
            "name: a\nmethod: GET\nurl: http://x\nheaders: {}\nauth: null\nparams: {}\nbody: null\nexamples: []\n");
}

TEST(RequestFile, RefusalsCarryTheReaderMessage) {
  struct Case { std::string yaml; std::string message; };
  const Case cases[] = {
      {"method: get\nname: a\nurl: x\n",
       "method: unknown variant `get`, expected one of `GET`, `POST`, `PUT`, `PATCH`, `DELETE`, `HEAD`, `OPTIONS` "
       "at line 1 column 9"},
      {kMinimal + "body_mode: json\n",
       "body_mode: unknown variant `json`, expected one of `auto`, `raw`, `urlencoded`, `formdata`, `graphql` at line 4 column 12"},
      {kMinimal + "mock: proxy\n", "mock: unknown variant `proxy`, expected `examples` or `passthrough` at line 4 column 7"},
      {"method: GET\n", "missing field `name`"},
      {"name: a\nmethod: GET\n", "missing field `url`"},
      {"name: a\n", "missing field `method`"},
      {"notes: x\n", "missing field `name`"},
      {"", "EOF while parsing a value"},
      {"# nothing\n", "EOF while parsing a value"},
      {"---\n", "missing field `name`"},
      {"{}\n", "missing field `name`"},
      {kMinimal + "---\nname: b\n",
       "deserializing from YAML containing more than one document is not supported at line 4 column 1"},
      {"- a\n", "invalid type: sequence, expected struct Request"},
      {"just text\n", "invalid type: string \"just text\", expected struct Request"},
      {kMinimal + "method: POST\n", "duplicate field `method` at line 4 column 1"},
      {kMinimal + "headers: {}\nheaders: {}\n", "duplicate field `headers` at line 5 column 1"},
      {"name: a\nmethod: GET\nurl: [x]\n", "url: invalid type: sequence, expected a string at line 3 column 6"},
      {kMinimal + "headers: null\n", "headers: invalid type: unit value, expected a map at line 4 column 10"},
      {kMinimal + "headers: 5\n", "headers: invalid type: integer `5`, expected a map at line 4 column 10"},
      {kMinimal + "headers:\n  A: [1]\n", "headers.A: invalid type: sequence, expected a string at line 5 column 6"},
      {kMinimal + "examples: null\n", "examples: invalid type: unit value, expected a sequence at line 4 column 11"},
      {kMinimal + "script: null\n", "script: invalid type: unit value, expected struct Script at line 4 column 9"},
      {kMinimal + "script: [a]\n", "script: invalid type: sequence, expected struct Script at line 4 column 9"},
      {kMinimal + "body:\n  a: 1\n  a: 2\n", "body: duplicate entry with key \"a\" at line 6 column 3"},
      {kMinimal + "examples:\n- name: ok\n  status: 200\n- name: missing\n",
       "examples[1]: missing field `status` at line 7 column 3"},
      {kMinimal + "examples:\n-\n", "examples[0]: missing field `name` at line 6 column 1"},
      {kMinimal + "examples:\n- name: x\n  status: 1\n  when:\n    param: 5\n",
       "examples[0].when.param: invalid type: integer `5`, expected a map at line 8 column 12"},
      {"name: a\nmethod: GET\nurl: x\nname: b\nmethod: nope\n", "duplicate field `name` at line 4 column 1"},
      {"name: a\nbad: [\n", "while parsing a flow node, did not find expected node content at line 3 column 1"},
  };
  // Both readers run on each case, so that skipping the body never lets an input through that the
  // full reader refuses.
  for (const auto& c : cases) {
    auto got = read_request_yaml(c.yaml);
    ASSERT_FALSE(got) << c.yaml;
    EXPECT_EQ(got.error(), c.message) << c.yaml;
    auto without_body = request::read_request_yaml_without_body(c.yaml);
    ASSERT_FALSE(without_body) << c.yaml;
    EXPECT_EQ(without_body.error(), c.message) << c.yaml;
  }
}

// The reader that skips the body must still fill in every other field, nested example bodies
// included, exactly as the full reader does.
TEST(RequestFile, ReadWithoutBodyKeepsEverythingElse) {
  const std::string yaml = kMinimal +
                           "headers:\n  A: b\nbody:\n  list: [1, {k: v}]\n  n: 2\nexamples:\n- name: ok\n  status: 200\n"
                           "  body:\n    x: [1, 2]\n";
  const Request full = read_ok(yaml);
  auto without_body = request::read_request_yaml_without_body(yaml);
  ASSERT_TRUE(without_body) << without_body.error();
  EXPECT_TRUE(full.body);
  EXPECT_FALSE(without_body->body);
  // The expected record is the full record with only its body cleared.
  Request expected = full.clone();
  expected.body.reset();
  EXPECT_EQ(*without_body, expected);
}

// The body is a sequence whose second item is a mapping with keys k0 to k39 and then a flow map
// that repeats key a. The loop runs it once with a repeated k7 after the flow map and once
// without. Both readers must fail both times with the same message.
TEST(RequestFile, ReadWithoutBodyFailsOnARepeatedKeyDeepInALargeBody) {
  std::string body = "body:\n- {k: 1}\n- big:\n";
  for (int i = 0; i < 40; ++i) body += "    k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  body += "    inner: {a: 1, b: 2, a: 3}\n";
  for (const std::string& repeated : {std::string("    k7: again\n"), std::string()}) {
    const std::string yaml = kMinimal + body + repeated;
    auto got = read_request_yaml(yaml);
    auto without_body = request::read_request_yaml_without_body(yaml);
    ASSERT_FALSE(got);
    ASSERT_FALSE(without_body);
    EXPECT_EQ(without_body.error(), got.error());
  }
  EXPECT_EQ(read_request_yaml(kMinimal + body).error(),
            "body: duplicate entry with key \"a\" at line 47 column 25");
}

// Text fields keep any scalar as it was written: 123 becomes "123", null becomes "null", ~ becomes
// "~", and an empty value becomes "". The writer quotes such look-alikes so that they read back as
// text and not as numbers or null.
TEST(RequestFile, TextFieldsTakeAnyScalarAsWritten) {
  const Request r = read_ok("name: 123\nnotes:\nmethod: GET\nurl: null\nheaders:\n  X-Num: 5\n  X-Tilde: ~\n  X-Empty:\n");
  EXPECT_EQ(r.name, "123");
  EXPECT_EQ(r.notes, "");
  EXPECT_EQ(r.url, "null");
  EXPECT_EQ(r.headers, (TextMap{{"X-Empty", ""}, {"X-Num", "5"}, {"X-Tilde", "~"}}));
  EXPECT_EQ(write_request_yaml(r),
            "name: '123'\nmethod: GET\nurl: 'null'\nheaders:\n  X-Empty: ''\n  X-Num: '5'\n  X-Tilde: '~'\nauth: null\n"
            "params: {}\nbody: null\nexamples: []\n");
  // Reading the written text gives back an equal record, even though the empty notes are not
  // written at all.
  EXPECT_EQ(read_ok(write_request_yaml(r)), r);
}

// Every null form of body, and leaving the key out, means no body. A quoted 'null' is a string
// body. Inside a body mapping, values keep their YAML types.
TEST(RequestFile, BodyNullFormsAndQuotedNull) {
  for (const char* body : {"body: null\n", "body: ~\n", "body:\n", ""}) {
    const Request r = read_ok(kMinimal + body);
    EXPECT_FALSE(r.body) << body;
  }
  const Request quoted = read_ok(kMinimal + "body: 'null'\n");
  ASSERT_TRUE(quoted.body);
  EXPECT_EQ(*quoted.body, Value::of_string("null"));
  const Request typed = read_ok(kMinimal + "body:\n  n: 42\n  q: '42'\n  b: true\n  z: ~\n");
  ASSERT_TRUE(typed.body);
  EXPECT_EQ(*typed.body, Value::map()
                             .add("n", Value::of_int(42))
                             .add("q", Value::of_string("42"))
                             .add("b", Value::of_bool(true))
                             .add("z", Value::null()));
}

// Text maps are written sorted by byte value, so '!' (0x21) comes before 'A' (0x41), which comes
// before 'a' and then 'b'. Unlike a repeated top-level key or a repeated body key, a repeated
// header key is accepted and keeps its last value, here 4.
TEST(RequestFile, MapsSortByteOrderAndKeepLastRepeatedKey) {
  const Request r = read_ok(kMinimal + "headers:\n  b: 1\n  A: 2\n  a: 3\n  b: 4\n  '!x': v\n");
  EXPECT_EQ(write_request_yaml(r).substr(kMinimal.size()),
            "headers:\n  '!x': v\n  A: '2'\n  a: '3'\n  b: '4'\nauth: null\nparams: {}\nbody: null\nexamples: []\n");
  // A map whose only key starts with '!' must still read back as plain text.
  Request single = r;
  single.headers = {{"!only", "v"}};
  EXPECT_EQ(read_ok(write_request_yaml(single)), single);
}

// Notes are written only when non-empty, placed right after name, and blank notes are kept. A
// script is left out when is_empty holds. Otherwise it is written after examples, an empty part is
// dropped, and a blank part is kept.
TEST(RequestFile, NotesAndScriptOmissionRules) {
  struct Case { std::string yaml_tail; std::string written_tail; };
  const Case cases[] = {
      {"notes: '  '\n", "notes: '  '\n"},
      {"notes: ''\n", ""},
      {"script:\n  pre_request: \"\\n \"\n", ""},
      {"script:\n  pre_request: ' '\n  post_response: x\n", "script:\n  pre_request: ' '\n  post_response: x\n"},
      {"script:\n  pre_request: ''\n  post_response: x\n", "script:\n  post_response: x\n"},
      {"script:\n", ""},
  };
  for (const auto& c : cases) {
    const Request r = read_ok(kMinimal + c.yaml_tail);
    const std::string out = write_request_yaml(r);
    // The tails that start with "notes" go after the name line, and every other tail goes after
    // the fixed keys.
    const bool has_notes = c.written_tail.starts_with("notes");
    std::string expected = "name: a\n" + (has_notes ? c.written_tail : std::string()) +
                           "method: GET\nurl: http://x\nheaders: {}\nauth: null\nparams: {}\nbody: null\nexamples: []\n" +
                           (has_notes ? std::string() : c.written_tail);
    EXPECT_EQ(out, expected) << c.yaml_tail;
  }
  // The blank script reads in with its text intact, yet is_empty holds, so after one write and
  // read it becomes the default Script.
  const Request blank = read_ok(kMinimal + "script:\n  pre_request: \"\\n \"\n");
  EXPECT_TRUE(blank.script.is_empty());
  EXPECT_EQ(read_ok(write_request_yaml(blank)).script, Script{});
}

// Unknown keys are parsed, nested values included, so they must still be well formed. They are
// then dropped and never written back.
TEST(RequestFile, UnknownKeysAreReadPastAndDropped) {
  const Request r = read_ok(kMinimal + "folder:\n  deep: [1, {x: y}]\nextra: 1\n");
  EXPECT_EQ(write_request_yaml(r).find("folder"), std::string::npos);
}

// A file that uses every key, in writer order, must be written back byte for byte. Block scalars
// follow YAML chomping: | keeps one final newline, |- strips it, and |+ keeps all trailing
// newlines, which gives "x\n\n". The body mapping keeps file order (z before a), and the second
// form part omits its kind and content type.
TEST(RequestFile, FullRequestLoadsAndSavesToIdenticalBytes) {
  const std::string file =
      "name: Create user\n"
      "notes: |\n"
      "  Line one\n"
      "  Line two\n"
      "method: POST\n"
      "url: '{{base}}/users'\n"
      "headers:\n"
      "  Content-Type: application/json\n"
      "auth:\n"
      "  type: bearer\n"
      "  token: '{{token}}'\n"
      "params:\n"
      "  page: '1'\n"
      "body:\n"
      "  z: 1\n"
      "  a:\n"
      "  - x\n"
      "  - 'true'\n"
      "  - null\n"
      "body_mode: formdata\n"
      "form_data:\n"
      "- name: avatar\n"
      "  value: /tmp/avatar.jpg\n"
      "  kind: file\n"
      "  content_type: image/jpeg\n"
      "- name: note\n"
      "  value: hello\n"
      "examples:\n"
      "- name: OK\n"
      "  status: 200\n"
      "  headers:\n"
      "    Content-Type: application/json\n"
      "  body:\n"
      "    id: 1\n"
      "  when:\n"
      "    param:\n"
      "      tenant: acme\n"
      "    header: {}\n"
      "- name: Missing\n"
      "  status: 404\n"
      "  headers: {}\n"
      "  body: null\n"
      "  when: null\n"
      "capture:\n"
      "  id: $.id\n"
      "script:\n"
      "  pre_request: |-\n"
      "    console.log(1)\n"
      "    done()\n"
      "  post_response: |+\n"
      "    x\n"
      "\n"
      "mock: passthrough\n";
  const Request r = read_ok(file);
  EXPECT_EQ(r.notes, "Line one\nLine two\n");
  EXPECT_EQ(r.script.post_response, "x\n\n");
  EXPECT_EQ(r.script.pre_request, "console.log(1)\ndone()");
  EXPECT_EQ(write_request_yaml(r), file);
  // The bridge form carries the same record, body entries in file order.
  const auto j = request::request_to_json(r);
  EXPECT_EQ(j["body"].dump(), R"({"z":1,"a":["x","true",null]})");
  // The JSON goes through text and is parsed again, so only what survives serialisation is
  // compared.
  auto back = read_request_json(nlohmann::json::parse(j.dump()));
  ASSERT_TRUE(back) << back.error();
  // Only the examples are compared, because the body's order changes on the way back.
  EXPECT_EQ(back->examples, r.examples);
  // From the bridge the body's mapping comes ordered by key.
  EXPECT_EQ(request::request_to_json(*back)["body"].dump(), R"({"a":["x","true",null],"z":1})");
}

// The array form is positional and follows the file's key order. name, notes, method and url are
// enough, while a fifteenth element is refused. In the 15-element case the slots run name, notes,
// method, url, headers, auth, params, body, body_mode, form_data, examples, capture, script, mock,
// and then the extra 1.
TEST(RequestBridge, ObjectAndArrayForms) {
  auto arr = read_request_json(json(R"(["n", "", "POST", "http://x"])"));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->method, Method::POST);
  EXPECT_EQ(arr->url, "http://x");

  struct Case { const char* json; const char* message; };
  // The JSON messages match the YAML ones except that they carry no field path or position.
  const Case cases[] = {
      {R"([])", "invalid length 0, expected struct Request with 14 elements"},
      {R"(["n"])", "invalid length 2, expected struct Request with 14 elements"},
      {R"(["n", ""])", "invalid length 2, expected struct Request with 14 elements"},
      {R"(["n", "", "GET"])", "invalid length 3, expected struct Request with 14 elements"},
      {R"(["n","","GET","u",{},null,{},null,"auto",[],[],{},{},"examples",1])",
       "invalid length 15, expected fewer elements in array"},
      {R"({"name":"n","method":"GET","url":"u","headers":null})", "invalid type: unit value, expected a map"},
      {R"({"name":"n","method":"GET","url":"u","headers":{"A":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"name":5,"method":"GET","url":"u"})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"n","method":"get","url":"u"})",
       "unknown variant `get`, expected one of `GET`, `POST`, `PUT`, `PATCH`, `DELETE`, `HEAD`, `OPTIONS`"},
      {R"({"name":"n","method":5,"url":"u"})", "invalid type: integer `5`, expected string or map"},
      {R"({"method":"GET"})", "missing field `name`"},
      {R"("x")", "invalid type: string \"x\", expected struct Request"},
      {R"({"name":"n","method":"GET","url":"u","script":null})", "invalid type: unit value, expected struct Script"},
      {R"({"name":"n","method":"GET","url":"u","script":["a","b","c"]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"name":"n","method":"GET","url":"u","examples":[["x"]]})",
       "invalid length 1, expected struct Example with 5 elements"},
      {R"({"name":"n","method":"GET","url":"u","form_data":[["a"]]})",
       "invalid length 1, expected struct FormDataPart with 4 elements"},
      {R"({"name":"n","method":"GET","url":"u","form_data":[["a","b","text",null,1]]})",
       "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto got = read_request_json(json(c.json));
    ASSERT_FALSE(got) << c.json;
    EXPECT_EQ(got.error(), c.message) << c.json;
  }

  // method also accepts a single-key map such as {"PUT":null}. script accepts an array, filled in
  // part order. A form part array may stop after name and value, in which case the kind defaults
  // to Text and there is no content type.
  auto nulls = read_request_json(json(R"({"name":"n","method":{"PUT":null},"url":"u","auth":null,"body":null,
                                           "script":["pre"],"form_data":[["a","b"],["c","/f","file","text/x"]]})"));
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_EQ(nulls->method, Method::PUT);
  EXPECT_FALSE(nulls->auth);
  EXPECT_FALSE(nulls->body);
  EXPECT_EQ(nulls->script.pre_request, "pre");
  EXPECT_EQ(nulls->form_data[0], (FormDataPart{"a", "b", FormDataKind::Text, std::nullopt}));
  EXPECT_EQ(nulls->form_data[1], (FormDataPart{"c", "/f", FormDataKind::File, "text/x"}));
}

// The bridge writes the same eight default keys in the same order as the file writer, with no
// white space.
TEST(RequestBridge, WritesTheFileKeysCompact) {
  const Request r = read_ok(kMinimal);
  EXPECT_EQ(request::request_to_json(r).dump(),
            R"({"name":"a","method":"GET","url":"http://x","headers":{},"auth":null,"params":{},"body":null,"examples":[]})");
}

// parse_method trims white space, including the non-ASCII bytes in these cases, and folds ASCII
// case. It accepts only the seven listed methods, so TRACE, CONNECT and inner spaces are refused.
TEST(MethodParse, TrimsAndFoldsAsciiCase) {
  struct Case { const char* text; std::optional<Method> method; };
  const Case cases[] = {
      {" get ", Method::GET},       {"Patch", Method::PATCH},  {"GET\n", Method::GET},
      {"\tDelete ", Method::DELETE}, {"\xE3\x80\x80OPTIONS\xC2\xA0", Method::OPTIONS},
      {"", std::nullopt},           {"   ", std::nullopt},     {"TRACE", std::nullopt},
      {"CONNECT", std::nullopt},    {"G ET", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(request::parse_method(c.text), c.method) << c.text;
}

// A script is empty when both parts trim to nothing under Unicode white space.
TEST(ScriptIsEmpty, TrimsUnicodeWhiteSpace) {
  EXPECT_TRUE((Script{"", ""}.is_empty()));
  EXPECT_TRUE((Script{"\n ", "\xE2\x80\xA8"}.is_empty()));
  EXPECT_FALSE((Script{" x", ""}.is_empty()));
  EXPECT_FALSE((Script{"", "y"}.is_empty()));
}

}  // namespace
}  // namespace korvane::model
