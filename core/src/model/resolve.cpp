/*
 * Expands variable references in every text of a request through one Expander, which holds the
 * scopes, the secret store and a single ExpansionBudget. resolve_request copies the name, method
 * and body mode unchanged, then runs every text field through that same Expander and returns at
 * the first error. In urlencoded mode the body is first cut into text pairs, those pairs take the
 * place of form_data, and the body itself is never set on the result. resolve_value gives a lone
 * body value an Expander of its own, with a fresh budget.
 */
#include "model/resolve.hpp"

#include <utility>

#include "model/form_pairs.hpp"
#include "vars/resolve.hpp"

namespace korvane::model::resolve {
namespace {

using vars::resolve::ExpansionBudget;
using vars::scope::VarScopes;
using vars::secrets::SecretStore;

// One expansion context for all texts of a request: the scopes, the store and the budget
// that bounds what the whole request may expand to.
struct Expander {
  const VarScopes& scopes;
  const SecretStore& secrets;
  // Non-const and passed to every resolve call below, so all texts of one Expander draw on this
  // one budget rather than on one each.
  ExpansionBudget budget;

  std::expected<std::string, AppError> text(std::string_view value) {
    // Depth 0: each top-level text starts a new chain of nested references, while the budget
    // carries over from the texts before it.
    return vars::resolve::resolve_depth(value, scopes, secrets, 0, budget);
  }

  std::expected<TextMap, AppError> map(const TextMap& values) {
    return vars::resolve::resolve_map(values, scopes, secrets, budget);
  }

  std::expected<Value, AppError> value(const Value& in) {
    // Each string is sent through text(), so body strings spend the same budget as the URL and
    // headers; the lambda captures this and must not outlive the Expander.
    return korvane::text::map_strings(in, [this](const std::string& value) { return text(value); });
  }
};

// One Text part per pair, in the order urlencoded_pairs yields them, with no content type; a body
// with no pairs gives an empty list.
std::vector<FormDataPart> urlencoded_parts(const Request& request) {
  std::vector<FormDataPart> parts;
  for (auto& [name, value] : request::urlencoded_pairs(request.body)) {
    parts.push_back(FormDataPart{std::move(name), std::move(value), FormDataKind::Text, std::nullopt});
  }
  return parts;
}

}  // namespace

std::expected<ResolvedRequest, AppError> resolve_request(const Request& request, const VarScopes& scopes,
                                                         const SecretStore& secrets) {
  // A fresh budget for each call, so every send of the same request starts with the full
  // allowance.
  Expander expand{scopes, secrets, {}};
  const bool urlencoded = request.body_mode == BodyMode::Urlencoded;

  // The pairs are cut before anything is expanded, so a value holding "&", "=" or a line
  // break stays inside its pair.
  std::vector<FormDataPart> pairs;
  if (urlencoded) pairs = urlencoded_parts(request);

  ResolvedRequest out;
  out.name = request.name;
  out.method = request.method;
  out.body_mode = request.body_mode;

  auto url = expand.text(request.url);
  if (!url) return std::unexpected(std::move(url.error()));
  out.url = std::move(*url);

  auto headers = expand.map(request.headers);
  if (!headers) return std::unexpected(std::move(headers.error()));
  out.headers = std::move(*headers);

  if (request.auth) {
    // Copied so the stored request is not changed; the pointers below edit only the copy's active
    // alternative.
    Auth auth = *request.auth;
    std::vector<std::string*> fields;
    // Only the active alternative's texts are expanded; ApiKey's location is not text and is
    // copied as it is.
    if (auto* basic = std::get_if<Auth::Basic>(&auth.kind)) {
      fields = {&basic->username, &basic->password};
    } else if (auto* bearer = std::get_if<Auth::Bearer>(&auth.kind)) {
      fields = {&bearer->token};
    } else if (auto* api_key = std::get_if<Auth::ApiKey>(&auth.kind)) {
      fields = {&api_key->key, &api_key->value};
    }
    for (std::string* field : fields) {
      auto expanded = expand.text(*field);
      if (!expanded) return std::unexpected(std::move(expanded.error()));
      *field = std::move(*expanded);
    }
    out.auth = std::move(auth);
  }

  auto params = expand.map(request.params);
  if (!params) return std::unexpected(std::move(params.error()));
  out.params = std::move(*params);

  // In urlencoded mode the body reaches the wire as the pairs in form_data, so out.body stays
  // absent.
  if (!urlencoded && request.body) {
    auto body = expand.value(*request.body);
    if (!body) return std::unexpected(std::move(body.error()));
    out.body = std::move(*body);
  }

  // Parts are expanded in every mode, so a broken reference fails the send even where the
  // mode does not use them.
  std::vector<FormDataPart> parts = urlencoded ? std::move(pairs) : request.form_data;
  for (auto& part : parts) {
    auto name = expand.text(part.name);
    if (!name) return std::unexpected(std::move(name.error()));
    part.name = std::move(*name);
    auto value = expand.text(part.value);
    if (!value) return std::unexpected(std::move(value.error()));
    part.value = std::move(*value);
    // An absent content type stays absent rather than becoming an empty text.
    if (part.content_type) {
      auto content_type = expand.text(*part.content_type);
      if (!content_type) return std::unexpected(std::move(content_type.error()));
      part.content_type = std::move(*content_type);
    }
  }
  out.form_data = std::move(parts);
  return out;
}

std::expected<Value, AppError> resolve_value(const Value& value, const VarScopes& scopes,
                                             const SecretStore& secrets) {
  // Its own budget, separate from that of any resolve_request call.
  Expander expand{scopes, secrets, {}};
  return expand.value(value);
}

}  // namespace korvane::model::resolve
