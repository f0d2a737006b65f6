/*
 * Checks how request files hold examples and form-data parts, using request::read_request_yaml,
 * write_request_yaml, read_example_json and example_to_json. Each YAML tail is appended to a fixed
 * three-line head, so the line numbers in expected messages count those lines first. The tests
 * cover the integer forms a status may take, optional fields and how they are written back,
 * positional equality of example lists, form-data kinds, and exact refusal messages.
 */
#include "model/request.hpp"

#include <gtest/gtest.h>

namespace korvane::model {
namespace {

const std::string kHead = "name: a\nmethod: GET\nurl: x\n";

std::expected<Request, std::string> with(const std::string& tail) { return request::read_request_yaml(kHead + tail); }

TEST(ExampleFile, StatusForms) {
  struct Case { const char* status; std::optional<std::uint16_t> value; const char* message; };
  // A sign, the 0x, 0o and 0b prefixes and the !!int tag are all accepted. 999 fits in u16 even
  // though it is outside the usual HTTP codes, so the accepted range is 0 to 65535. "0200" is read
  // as a string, not as octal, and is refused as one.
  const Case cases[] = {
      {"0", 0, ""},
      {"65535", 65535, ""},
      {"999", 999, ""},
      {"+200", 200, ""},
      {"0x1F4", 500, ""},
      {"0o777", 511, ""},
      {"0b11", 3, ""},
      {"!!int 204", 204, ""},
      {"65536", std::nullopt, "examples[0].status: invalid value: integer `65536`, expected u16 at line 6 column 11"},
      {"'200'", std::nullopt, "examples[0].status: invalid type: string \"200\", expected u16 at line 6 column 11"},
      {"0200", std::nullopt, "examples[0].status: invalid type: string \"0200\", expected u16 at line 6 column 11"},
      {"2.5", std::nullopt, "examples[0].status: invalid type: floating point `2.5`, expected u16 at line 6 column 11"},
      {"-1", std::nullopt, "examples[0].status: invalid type: integer `-1`, expected u16 at line 6 column 11"},
      {"true", std::nullopt, "examples[0].status: invalid type: boolean `true`, expected u16 at line 6 column 11"},
      {"null", std::nullopt, "examples[0].status: invalid type: unit value, expected u16 at line 6 column 11"},
  };
  for (const auto& c : cases) {
    // Each case builds its own file, so a refusal in one cannot affect the next.
    auto got = with(std::string("examples:\n- name: e\n  status: ") + c.status + "\n");
    if (c.value) {
      ASSERT_TRUE(got) << c.status << got.error();
      EXPECT_EQ(got->examples.at(0).status, *c.value);
    } else {
      ASSERT_FALSE(got) << c.status;
      EXPECT_EQ(got.error(), c.message);
    }
  }
}

TEST(ExampleFile, OptionalFieldsAndTheirWrittenForms) {
  // There are three examples. e has no when or body; f has "when: {}" and an empty "body:"; g has
  // an empty "when:" and a header key b given twice.
  auto got = with("examples:\n- name: e\n  status: 200\n- name: f\n  status: 201\n  when: {}\n  body:\n"
                  "- name: g\n  status: 202\n  when:\n  headers:\n    b: 1\n    B: 2\n    a: 3\n    b: 4\n");
  ASSERT_TRUE(got) << got.error();
  const auto& ex = got->examples;
  ASSERT_EQ(ex.size(), 3u);
  EXPECT_FALSE(ex[0].when);
  EXPECT_FALSE(ex[0].body);
  ASSERT_TRUE(ex[1].when);
  // "when: {}" reads as a present When with empty fields. An empty "when:" value (ex[2]) and an
  // empty "body:" both read as absent.
  EXPECT_EQ(*ex[1].when, When{});
  EXPECT_FALSE(ex[1].body);
  EXPECT_FALSE(ex[2].when);
  // Integer header values are read as text, the repeated b keeps its last value, and the keys sort
  // B, a, b.
  EXPECT_EQ(ex[2].headers, (TextMap{{"B", "2"}, {"a", "3"}, {"b", "4"}}));
  // For every example the writer emits headers, body and when, as "{}" or "null" when they are
  // empty or absent. A present but empty When is written with both its param and header maps.
  const std::string yaml = request::write_request_yaml(*got);
  EXPECT_NE(yaml.find("examples:\n"
                      "- name: e\n  status: 200\n  headers: {}\n  body: null\n  when: null\n"
                      "- name: f\n  status: 201\n  headers: {}\n  body: null\n  when:\n    param: {}\n    header: {}\n"
                      "- name: g\n  status: 202\n  headers:\n    B: '2'\n    a: '3'\n    b: '4'\n  body: null\n  when: null\n"),
            std::string::npos)
      << yaml;
  // Reading the written text back gives equal examples, so "body: null" and "when: null" come back
  // as absent.
  auto back = request::read_request_yaml(yaml);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->examples, ex);
  EXPECT_EQ(request::example_to_json(ex[1]).dump(),
            R"({"name":"f","status":201,"headers":{},"body":null,"when":{"param":{},"header":{}}})");
}

TEST(ExampleFile, ListEqualityIsPositional) {
  Example a;
  a.name = "a";
  a.status = 200;
  Example b = a;
  b.name = "b";
  // Vector equality compares element by element in order, so the same two examples in swapped
  // order are not equal.
  EXPECT_NE((std::vector<Example>{a, b}), (std::vector<Example>{b, a}));
  EXPECT_EQ((std::vector<Example>{a, b}), (std::vector<Example>{a, b}));
  Example with_body = a;
  with_body.body = Value::null();
  EXPECT_NE(with_body, a);  // a present null body differs from an absent one
}

TEST(FormDataFile, KindsAndContentTypes) {
  // Part d has no kind and reads as Text. Its content_type of '' is kept as a present empty
  // string, which is distinct from nullopt.
  auto got = with("form_data:\n- name: a\n  value: b\n  kind: text\n- name: c\n  value: /f\n  kind: file\n"
                  "- name: d\n  value: e\n  content_type: ''\n");
  ASSERT_TRUE(got) << got.error();
  const auto& p = got->form_data;
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], (FormDataPart{"a", "b", FormDataKind::Text, std::nullopt}));
  EXPECT_EQ(p[1], (FormDataPart{"c", "/f", FormDataKind::File, std::nullopt}));
  EXPECT_EQ(p[2], (FormDataPart{"d", "e", FormDataKind::Text, ""}));
  // The writer leaves out "kind" for Text and writes "kind: file" for File. content_type appears
  // only when it is present.
  const std::string yaml = request::write_request_yaml(*got);
  EXPECT_NE(yaml.find("form_data:\n- name: a\n  value: b\n- name: c\n  value: /f\n  kind: file\n"
                      "- name: d\n  value: e\n  content_type: ''\n"),
            std::string::npos)
      << yaml;
  // display_name capitalises the kind, but a file must spell it in lower case; "File" is refused
  // in Refusals.
  EXPECT_EQ(request::display_name(FormDataKind::Text), "Text");
  EXPECT_EQ(request::display_name(FormDataKind::File), "File");
}

TEST(FormDataFile, Refusals) {
  struct Case { const char* tail; const char* message; };
  const Case cases[] = {
      {"form_data:\n- kind: file\n", "form_data[0]: missing field `name` at line 5 column 3"},
      {"form_data:\n- value: v\n  kind: nope\n",
       "form_data[0].kind: unknown variant `nope`, expected `text` or `file` at line 6 column 9"},
      {"form_data:\n- name: n\n  value: v\n  kind: File\n",
       "form_data[0].kind: unknown variant `File`, expected `text` or `file` at line 7 column 9"},
      {"form_data:\n- name: n\n", "form_data[0]: missing field `value` at line 5 column 3"},
      {"form_data:\n- x\n", "form_data[0]: invalid type: string \"x\", expected struct FormDataPart at line 5 column 3"},
      {"form_data:\n- name: n\n  value: v\n  name: m\n", "form_data[0]: duplicate field `name` at line 7 column 3"},
      {"examples:\n- status: 1\n  status: 2\n", "examples[0]: duplicate field `status` at line 6 column 3"},
      {"examples:\n- {}\n", "examples[0]: missing field `name` at line 5 column 3"},
      {"examples:\n- name: e\n  status: 1\n  when: 5\n",
       "examples[0].when: invalid type: integer `5`, expected struct When at line 7 column 9"},
  };
  for (const auto& c : cases) {
    auto got = with(c.tail);
    ASSERT_FALSE(got) << c.tail;
    EXPECT_EQ(got.error(), c.message) << c.tail;
  }
}

TEST(ExampleBridge, JsonForms) {
  struct Case { const char* json; const char* message; };
  // Unlike YAML, JSON reports -1 as an invalid value rather than an invalid type. The array form
  // has five positions (name, status, headers, body, when), so a sixth is refused. A when given as
  // an array of three is refused, so when takes at most two positions.
  const Case cases[] = {
      {R"({"name":"e","status":"200"})", "invalid type: string \"200\", expected u16"},
      {R"({"name":"e","status":200.0})", "invalid type: floating point `200.0`, expected u16"},
      {R"({"name":"e","status":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"name":"e","status":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"name":"e"})", "missing field `status`"},
      {R"(["e"])", "invalid length 1, expected struct Example with 5 elements"},
      {R"(["e",1,{},null,{},1])", "invalid length 6, expected fewer elements in array"},
      {R"({"name":"e","status":1,"when":[{},{},{}]})", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto got = request::read_example_json(nlohmann::json::parse(c.json));
    ASSERT_FALSE(got) << c.json;
    EXPECT_EQ(got.error(), c.message) << c.json;
  }
  // In the array form, when is itself an array whose first element is param, and header defaults
  // to empty. The body may be any value, and the headers are written sorted, A before b.
  auto arr = request::read_example_json(nlohmann::json::parse(R"(["e",201,{"b":"1","A":"2"},{"k":[1]},[{"p":"v"}]])"));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->status, 201);
  ASSERT_TRUE(arr->when);
  EXPECT_EQ(arr->when->param, (TextMap{{"p", "v"}}));
  EXPECT_EQ(request::example_to_json(*arr).dump(),
            R"({"name":"e","status":201,"headers":{"A":"2","b":"1"},"body":{"k":[1]},"when":{"param":{"p":"v"},"header":{}}})");
  // "when: null" reads as an absent when.
  auto no_when = request::read_example_json(nlohmann::json::parse(R"({"name":"e","status":1,"when":null})"));
  ASSERT_TRUE(no_when);
  EXPECT_FALSE(no_when->when);
}

}  // namespace
}  // namespace korvane::model
