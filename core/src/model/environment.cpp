/*
 * Decodes environments and their variables from a parsed YAML or JSON tree through a shared
 * Reader, and encodes them back into a Value that text::write_yaml or text::to_json renders.
 * decode_environment hands its "variables" field to decode_variables, which decodes each entry
 * under its name pushed on the reader's path. Encoding mirrors this: a secret becomes a one-key
 * "keychain" mapping and a plain value a string.
 */
#include "model/environment.hpp"

#include "text/decode.hpp"
#include "text/yaml.hpp"

namespace korvane::model::environment {

using text::Field;
using text::Node;
using text::Reader;
using text::Value;

namespace {

// The index of a field here is the `f` the record callback in decode_environment gets: 0 is name,
// any other is variables.
constexpr Field kEnvironmentFields[] = {{"name", true}, {"variables"}};

}  // namespace

// Told apart by shape: a mapping holding `keychain` once with a text, or a text.
VariableValue decode_variable_value(Reader& r, const Node& n) {
  const auto no_match = [&]() { r.fail(n, "data did not match any variant of untagged enum VariableValue"); };
  if (n.kind == Node::Kind::Map) {
    const Node* keychain = nullptr;
    for (const auto& [key, value] : n.entries) {
      if (!key->is_scalar()) no_match();
      // Other keys are skipped; outside YAML a "keychain" key counts only when it is a string, so
      // {"keychain": "api-token"} gives the secret "api-token".
      if (key->text != "keychain" || (!r.yaml() && !key->is_string())) continue;
      // A second "keychain" key is no match rather than a later value winning.
      if (keychain) no_match();
      keychain = value.get();
    }
    if (!keychain || !keychain->is_string()) no_match();
    return VariableValue::secret(keychain->text);
  }
  if (!n.is_string()) no_match();
  return VariableValue::plain(n.text);
}

Variables decode_variables(Reader& r, const Node& n) {
  Variables out;
  // An empty YAML node gives no variables rather than a type error.
  if (r.is_empty_yaml(n)) return out;
  if (n.kind != Node::Kind::Map) r.invalid_type(n, "a map");
  for (const auto& [key, value] : n.entries) {
    std::string name = r.text(*key);
    r.push_key(name);
    VariableValue v = decode_variable_value(r, *value);
    r.pop();
    // A name met twice keeps the value decoded last.
    out.insert_or_assign(std::move(name), std::move(v));
  }
  return out;
}

Environment decode_environment(Reader& r, const Node& n) {
  Environment out;
  r.record(n, "struct Environment", kEnvironmentFields, [&](std::size_t f, const Node& v) {
    if (f == 0) out.name = r.text(v);
    else out.variables = decode_variables(r, v);
  });
  return out;
}

Value encode_variable_value(const VariableValue& value) {
  if (const auto* secret = std::get_if<VariableValue::Secret>(&value.form)) {
    Value out = Value::map();
    out.add("keychain", Value::of_string(secret->keychain));
    return out;
  }
  return Value::of_string(std::get<VariableValue::Plain>(value.form).text);
}

Value encode_variables(const Variables& variables) {
  Value out = Value::map();
  // Variables is a std::map, so the mapping lists names in ascending byte order whatever order
  // they were read in.
  for (const auto& [name, value] : variables) out.add(name, encode_variable_value(value));
  return out;
}

Value encode_environment(const Environment& environment) {
  Value out = Value::map();
  out.add("name", Value::of_string(environment.name));
  out.add("variables", encode_variables(environment.variables));
  return out;
}

std::expected<Environment, std::string> read_environment_yaml(std::string_view yaml) {
  return text::decode_yaml<Environment>(yaml, decode_environment, true);
}

std::string write_environment_yaml(const Environment& environment) {
  return text::write_yaml(encode_environment(environment));
}

std::expected<Environment, std::string> read_environment_json(const nlohmann::json& json) {
  return text::decode_json<Environment>(json, decode_environment);
}

nlohmann::ordered_json environment_to_json(const Environment& environment) {
  return text::to_json(encode_environment(environment));
}

std::expected<Variables, std::string> read_variables_json(const nlohmann::json& json) {
  return text::decode_json<Variables>(json, decode_variables);
}

nlohmann::ordered_json variables_to_json(const Variables& variables) {
  return text::to_json(encode_variables(variables));
}

}  // namespace korvane::model::environment
