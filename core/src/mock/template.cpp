/*
 * Renders mock templates. render_template gives the text to vars::resolve::expand_references with
 * a callback that resolves each placeholder name through resolve_name and appends the result.
 * render_value applies the same rendering to every string of a value through text::map_strings.
 * The random source is passed down each call, and the overload without one uses
 * fake::thread_random(). The first failure stops rendering and comes back as the AppError.
 */
#include "mock/template.hpp"

#include <variant>

#include "vars/resolve.hpp"
#include "vars/dynamic.hpp"

namespace korvane::mock::templates {
namespace {

// Checks run in a fixed order: built-ins, then path parameters, then scope variables. A path
// parameter named "now" or "random.int" is therefore never used. Path parameters need an exact,
// case-sensitive name match.
std::expected<std::string, AppError> resolve_name(std::string_view name, const route::PathParams& params,
                                                  const vars::scope::VarScopes& scopes,
                                                  const vars::secrets::SecretStore& secrets, fake::Random& random) {
  if (name == "now") return vars::dynamic::now_rfc3339();
  if (name == "faker.name") return fake::name(random);
  if (name == "faker.email") return fake::email(random);
  if (name == "faker.uuid") return fake::uuid(random);
  if (name == "random.int") return std::to_string(fake::integer(random));
  if (auto found = params.find(std::string(name)); found != params.end()) return found->second;
  const model::VariableValue* value = scopes.lookup(name);
  // A name found in no scope fails with var_not_found instead of expanding to empty text.
  if (value == nullptr) return std::unexpected(vars::resolve::var_not_found(name));
  if (const auto* plain = std::get_if<model::VariableValue::Plain>(&value->form)) return plain->text;
  // A mock reply is readable by anything on this machine.
  const auto& key = std::get<model::VariableValue::Secret>(value->form).keychain;
  // A form that is not Plain is read as a Secret, and its keychain entry is fetched from
  // `secrets`; a lookup failure is returned unchanged.
  return vars::secrets::required_secret(secrets, key);
}

}  // namespace

std::expected<std::string, AppError> render_template(std::string_view text, const route::PathParams& params,
                                                     const vars::scope::VarScopes& scopes,
                                                     const vars::secrets::SecretStore& secrets,
                                                     fake::Random& random) {
  // The callback appends straight into the output buffer, and returning an error aborts the whole
  // expansion.
  return vars::resolve::expand_references(
      text, [&](std::string_view name, std::string& out) -> std::expected<void, AppError> {
        auto value = resolve_name(name, params, scopes, secrets, random);
        if (!value) return std::unexpected(std::move(value.error()));
        out.append(*value);
        return {};
      });
}

std::expected<std::string, AppError> render_template(std::string_view text, const route::PathParams& params,
                                                     const vars::scope::VarScopes& scopes,
                                                     const vars::secrets::SecretStore& secrets) {
  return render_template(text, params, scopes, secrets, fake::thread_random());
}

// Every string shares the same params, scopes and random source, so fake values in one body are
// drawn in the order the strings are visited.
std::expected<text::Value, AppError> render_value(const text::Value& value, const route::PathParams& params,
                                                  const vars::scope::VarScopes& scopes,
                                                  const vars::secrets::SecretStore& secrets, fake::Random& random) {
  return text::map_strings(value, [&](const std::string& text) {
    return render_template(text, params, scopes, secrets, random);
  });
}

}  // namespace korvane::mock::templates
