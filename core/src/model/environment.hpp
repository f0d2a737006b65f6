#pragma once
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "text/value.hpp"

namespace korvane::text {
class Reader;
struct Node;
}  // namespace korvane::text

namespace korvane::model {

// The value of one variable: a plain text, or a reference to a secret in the OS keychain.
struct VariableValue {
  struct Secret {
    std::string keychain;
    bool operator==(const Secret&) const = default;
  };
  struct Plain {
    std::string text;
    bool operator==(const Plain&) const = default;
  };
  std::variant<Secret, Plain> form;

  static VariableValue plain(std::string text) { return {Plain{std::move(text)}}; }
  static VariableValue secret(std::string key) { return {Secret{std::move(key)}}; }
  bool operator==(const VariableValue&) const = default;
};

// Variable name to value, names in ascending byte order.
using Variables = std::map<std::string, VariableValue>;

struct Environment {
  std::string name;
  Variables variables;
  bool operator==(const Environment&) const = default;
};

}  // namespace korvane::model

namespace korvane::model::environment {

// The text of an environment file; an empty file reads as an empty mapping.
std::expected<Environment, std::string> read_environment_yaml(std::string_view yaml);
std::string write_environment_yaml(const Environment& environment);
std::expected<Environment, std::string> read_environment_json(const nlohmann::json& json);
nlohmann::ordered_json environment_to_json(const Environment& environment);

// A variables map on the bridge (`globals`, `runtime`).
std::expected<Variables, std::string> read_variables_json(const nlohmann::json& json);
nlohmann::ordered_json variables_to_json(const Variables& variables);

Environment decode_environment(text::Reader& reader, const text::Node& node);
Variables decode_variables(text::Reader& reader, const text::Node& node);
VariableValue decode_variable_value(text::Reader& reader, const text::Node& node);
text::Value encode_environment(const Environment& environment);
text::Value encode_variables(const Variables& variables);
text::Value encode_variable_value(const VariableValue& value);

}  // namespace korvane::model::environment
