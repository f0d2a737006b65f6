#pragma once
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "model/request.hpp"
#include "vars/scope.hpp"
#include "vars/secrets.hpp"

namespace korvane::model {

// A request with every {{name}} reference expanded, ready to be put on the wire. It owns
// all its texts.
struct ResolvedRequest {
  std::string name;  // copied, not expanded
  Method method = Method::GET;
  std::string url;
  TextMap headers;  // values expanded, names as stored
  std::optional<Auth> auth;
  TextMap params;  // values expanded, names as stored
  std::optional<Value> body;  // always absent in urlencoded mode
  BodyMode body_mode = BodyMode::Auto;
  // In urlencoded mode one text part per pair of the body, else the request's own parts.
  std::vector<FormDataPart> form_data;

  bool operator==(const ResolvedRequest&) const = default;
};

}  // namespace korvane::model

namespace korvane::model::resolve {

// Expands the URL, header values, auth, parameter values, body and form parts, in that
// order; the first failing text decides the error, and no partial request is returned.
std::expected<ResolvedRequest, AppError> resolve_request(const Request& request,
                                                         const vars::scope::VarScopes& scopes,
                                                         const vars::secrets::SecretStore& secrets);

// Expands the texts of a structured body value: texts, and the keys and values of mappings
// (a later key that expands to an earlier one replaces that entry's value in place).
// Nulls, booleans, numbers and tagged values are copied unexpanded.
std::expected<Value, AppError> resolve_value(const Value& value, const vars::scope::VarScopes& scopes,
                                             const vars::secrets::SecretStore& secrets);

}  // namespace korvane::model::resolve
