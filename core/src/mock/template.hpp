#pragma once
// The mock template language: "{{name}}" placeholders for the current time, fake data, random
// integers, path parameters and variables. ("template" is a C++ keyword, hence `templates`.)
#include <expected>
#include <string>
#include <string_view>

#include "error.hpp"
#include "mock/fake.hpp"
#include "mock/route.hpp"
#include "text/value.hpp"
#include "vars/scope.hpp"
#include "vars/secrets.hpp"

namespace korvane::mock::templates {

// Replaces every placeholder of `text`. Names resolve, first rule first: the built-ins "now",
// "faker.name", "faker.email", "faker.uuid", "random.int"; a path parameter; a variable of the
// scopes (inserted as stored, keychain references read from `secrets`). Fails with
// "var_unclosed", "var_not_found", "secret_not_found", "keychain_error" or the clock's error.
std::expected<std::string, AppError> render_template(std::string_view text, const route::PathParams& params,
                                                     const vars::scope::VarScopes& scopes,
                                                     const vars::secrets::SecretStore& secrets,
                                                     fake::Random& random);
// The same with the calling thread's random source.
std::expected<std::string, AppError> render_template(std::string_view text, const route::PathParams& params,
                                                     const vars::scope::VarScopes& scopes,
                                                     const vars::secrets::SecretStore& secrets);

// Renders every string of a value, mapping keys included; a key rendered twice keeps the first
// place and the last value.
std::expected<text::Value, AppError> render_value(const text::Value& value, const route::PathParams& params,
                                                  const vars::scope::VarScopes& scopes,
                                                  const vars::secrets::SecretStore& secrets, fake::Random& random);

}  // namespace korvane::mock::templates
