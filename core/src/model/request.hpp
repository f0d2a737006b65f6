#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/value.hpp"

namespace korvane::text {
class Reader;
struct Node;
}  // namespace korvane::text

namespace korvane::model {

using TextMap = text::TextMap;
// The structured value of a request's or an example's body.
using Value = text::Value;

enum class Method { GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS };
enum class BodyMode { Auto, Raw, Urlencoded, Formdata, Graphql };
enum class RequestMock { Examples, Passthrough };
enum class ApiKeyLocation { Header, Query };
enum class FormDataKind { Text, File };

struct Script {
  std::string pre_request;
  std::string post_response;

  // True when both texts are blank: such a script is not written at all.
  bool is_empty() const;
  bool operator==(const Script&) const = default;
};

struct Auth {
  struct Basic {
    std::string username;
    std::string password;
    bool operator==(const Basic&) const = default;
  };
  struct Bearer {
    std::string token;
    bool operator==(const Bearer&) const = default;
  };
  struct ApiKey {
    std::string key;
    std::string value;
    ApiKeyLocation in = ApiKeyLocation::Header;
    bool operator==(const ApiKey&) const = default;
  };
  std::variant<Basic, Bearer, ApiKey> kind;

  bool operator==(const Auth&) const = default;
};

struct FormDataPart {
  std::string name;
  std::string value;  // the text, or the path of the file for a file part
  FormDataKind kind = FormDataKind::Text;
  std::optional<std::string> content_type;
  bool operator==(const FormDataPart&) const = default;
};

struct When {
  TextMap param;
  TextMap header;
  bool operator==(const When&) const = default;
};

struct Example {
  std::string name;
  std::uint16_t status = 0;
  TextMap headers;
  std::optional<Value> body;
  std::optional<When> when;
  bool operator==(const Example&) const = default;
};

struct Request {
  std::string name;
  std::string notes;
  Method method = Method::GET;
  std::string url;
  TextMap headers;
  std::optional<Auth> auth;
  TextMap params;
  std::optional<Value> body;
  BodyMode body_mode = BodyMode::Auto;
  std::vector<FormDataPart> form_data;
  std::vector<Example> examples;
  TextMap capture;
  Script script;
  RequestMock mock = RequestMock::Examples;

  Request clone() const { return *this; }
  bool operator==(const Request&) const = default;
};

}  // namespace korvane::model

// Reading and writing of the request records. Readers return the reader's message on failure:
// for YAML with the key path and position ("examples[1]: missing field `status` at line 14 column 3"),
// for JSON without either. Writers do not fail.
namespace korvane::model::request {

// Lenient reading of a method name (trimmed, ASCII case folded); none when it names no method.
std::optional<Method> parse_method(std::string_view text);
std::string_view method_name(Method method);
// The lower-case written form of a body mode ("auto", "raw", …).
std::string_view body_mode_name(BodyMode mode);
// "Text" or "File".
std::string_view display_name(FormDataKind kind);

// Most files are read straight from the parser's events, the rest (and every file that fails) by
// the reference reader below, whose result it always is.
std::expected<Request, std::string> read_request_yaml(std::string_view yaml);
// The reader over the whole node tree.
std::expected<Request, std::string> read_request_yaml_reference(std::string_view yaml);
// The quick way alone: none when it leaves the file to the reference reader.
std::optional<Request> read_request_yaml_quick(std::string_view yaml);
// The same, with the same errors, but the body is only checked, not kept (left unset): for a
// look at the rest of a file whose body may be large.
std::expected<Request, std::string> read_request_yaml_without_body(std::string_view yaml);
std::string write_request_yaml(const Request& request);

// Bridge form: an object or the array form.
std::expected<Request, std::string> read_request_json(const nlohmann::json& json);
std::expected<Request, std::string> read_request_json(const nlohmann::ordered_json& json);
nlohmann::ordered_json request_to_json(const Request& request);

std::expected<Script, std::string> read_script_json(const nlohmann::json& json);
nlohmann::ordered_json script_to_json(const Script& script);
std::expected<Auth, std::string> read_auth_json(const nlohmann::json& json);
nlohmann::ordered_json auth_to_json(const Auth& auth);
std::expected<Example, std::string> read_example_json(const nlohmann::json& json);
nlohmann::ordered_json example_to_json(const Example& example);

// Building blocks for records that hold these (bundles, recordings): decode inside a text::Reader,
// encode to the ordered value that both writers take.
Request decode_request(text::Reader& reader, const text::Node& node);
Script decode_script(text::Reader& reader, const text::Node& node);
Auth decode_auth(text::Reader& reader, const text::Node& node);
std::optional<Auth> decode_optional_auth(text::Reader& reader, const text::Node& node);
FormDataPart decode_form_data_part(text::Reader& reader, const text::Node& node);
Example decode_example(text::Reader& reader, const text::Node& node);
When decode_when(text::Reader& reader, const text::Node& node);

Value encode_request(const Request& request);
Value encode_script(const Script& script);
Value encode_auth(const Auth& auth);
Value encode_form_data_part(const FormDataPart& part);
Value encode_example(const Example& example);
Value encode_when(const When& when);

}  // namespace korvane::model::request
