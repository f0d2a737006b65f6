#include "model/resolve.hpp"

#include <map>
#include <utility>

#include "model/form_pairs.hpp"
#include "vars/resolve.hpp"

namespace korvane::model::resolve {
namespace {

using text::ValueEntry;
using vars::resolve::ExpansionBudget;
using vars::scope::VarScopes;
using vars::secrets::SecretStore;

// One expansion context for all texts of a request: the scopes, the store and the budget
// that bounds what the whole request may expand to.
struct Expander {
  const VarScopes& scopes;
  const SecretStore& secrets;
  ExpansionBudget budget;

  std::expected<std::string, AppError> text(std::string_view value) {
    return vars::resolve::resolve_depth(value, scopes, secrets, 0, budget);
  }

  std::expected<TextMap, AppError> map(const TextMap& values) {
    return vars::resolve::resolve_map(values, scopes, secrets, budget);
  }

  std::expected<Value, AppError> value(const Value& in) {
    switch (in.kind) {
      case Value::Kind::String: {
        auto expanded = text(in.text);
        if (!expanded) return std::unexpected(std::move(expanded.error()));
        return Value::of_string(std::move(*expanded));
      }
      case Value::Kind::Seq: {
        std::vector<Value> items;
        items.reserve(in.items.size());
        for (const auto& item : in.items) {
          auto expanded = value(item);
          if (!expanded) return std::unexpected(std::move(expanded.error()));
          items.push_back(std::move(*expanded));
        }
        return Value::seq(std::move(items));
      }
      case Value::Kind::Map: {
        std::vector<ValueEntry> entries;
        entries.reserve(in.entries.size());
        // Text keys (nearly all of them) are found by index; others by comparison.
        std::map<std::string, std::size_t, std::less<>> text_keys;
        for (const auto& entry : in.entries) {
          auto key = value(entry.key);
          if (!key) return std::unexpected(std::move(key.error()));
          auto val = value(entry.value);
          if (!val) return std::unexpected(std::move(val.error()));
          std::optional<std::size_t> earlier;
          if (key->kind == Value::Kind::String) {
            if (auto found = text_keys.find(key->text); found != text_keys.end()) earlier = found->second;
          } else {
            for (std::size_t i = 0; i < entries.size(); ++i) {
              if (entries[i].key == *key) {
                earlier = i;
                break;
              }
            }
          }
          if (earlier) {
            entries[*earlier].value = std::move(*val);
            continue;
          }
          if (key->kind == Value::Kind::String) text_keys.emplace(key->text, entries.size());
          entries.push_back(ValueEntry{std::move(*key), std::move(*val)});
        }
        return Value::map(std::move(entries));
      }
      default:
        // Nulls, booleans, numbers and tagged values carry no references of their own.
        return in;
    }
  }
};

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
    Auth auth = *request.auth;
    std::vector<std::string*> fields;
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
  Expander expand{scopes, secrets, {}};
  return expand.value(value);
}

}  // namespace korvane::model::resolve
