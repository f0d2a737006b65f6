#include "mock/template.hpp"

#include <algorithm>
#include <unordered_map>
#include <variant>

#include "model/names.hpp"
#include "vars/dynamic.hpp"

namespace korvane::mock::templates {
namespace {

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
  if (value == nullptr) {
    return std::unexpected(AppError::new_("var_not_found", "variable '" + std::string(name) + "' is not defined"));
  }
  if (const auto* plain = std::get_if<model::VariableValue::Plain>(&value->form)) return plain->text;
  const auto& key = std::get<model::VariableValue::Secret>(value->form).keychain;
  // A mock reply is readable by anything on this machine: sync credentials never go into one.
  if (vars::secrets::is_sync_credential(key)) return std::unexpected(vars::secrets::sync_credential_refused(key));
  auto stored = secrets.get(key);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(AppError::new_("secret_not_found", "no secret stored for '" + key + "'"));
  return std::move(**stored);
}

}  // namespace

std::expected<std::string, AppError> render_template(std::string_view text, const route::PathParams& params,
                                                     const vars::scope::VarScopes& scopes,
                                                     const vars::secrets::SecretStore& secrets,
                                                     fake::Random& random) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const auto open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, open - pos));
    const auto close = text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      return std::unexpected(AppError::new_("var_unclosed", "placeholder '{{' without closing '}}'"));
    }
    const auto name = model::disk::trim_white_space(text.substr(open + 2, close - open - 2));
    auto value = resolve_name(name, params, scopes, secrets, random);
    if (!value) return std::unexpected(std::move(value.error()));
    out.append(*value);
    pos = close + 2;
  }
}

std::expected<std::string, AppError> render_template(std::string_view text, const route::PathParams& params,
                                                     const vars::scope::VarScopes& scopes,
                                                     const vars::secrets::SecretStore& secrets) {
  return render_template(text, params, scopes, secrets, fake::thread_random());
}

std::expected<text::Value, AppError> render_value(const text::Value& value, const route::PathParams& params,
                                                  const vars::scope::VarScopes& scopes,
                                                  const vars::secrets::SecretStore& secrets, fake::Random& random) {
  using Kind = text::Value::Kind;
  switch (value.kind) {
    case Kind::String: {
      auto rendered = render_template(value.text, params, scopes, secrets, random);
      if (!rendered) return std::unexpected(std::move(rendered.error()));
      return text::Value::of_string(std::move(*rendered));
    }
    case Kind::Seq: {
      std::vector<text::Value> items;
      items.reserve(value.items.size());
      for (const auto& item : value.items) {
        auto rendered = render_value(item, params, scopes, secrets, random);
        if (!rendered) return std::unexpected(std::move(rendered.error()));
        items.push_back(std::move(*rendered));
      }
      return text::Value::seq(std::move(items));
    }
    case Kind::Map: {
      std::vector<text::ValueEntry> entries;
      entries.reserve(value.entries.size());
      // Text keys (nearly all of them) are found by index, so large recorded bodies stay linear.
      std::unordered_map<std::string, std::size_t> text_keys;
      for (const auto& entry : value.entries) {
        auto key = render_value(entry.key, params, scopes, secrets, random);
        if (!key) return std::unexpected(std::move(key.error()));
        auto item = render_value(entry.value, params, scopes, secrets, random);
        if (!item) return std::unexpected(std::move(item.error()));
        if (key->kind == Kind::String) {
          auto [at, fresh] = text_keys.try_emplace(key->text, entries.size());
          if (!fresh) {
            entries[at->second].value = std::move(*item);
            continue;
          }
        } else {
          auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.key == *key; });
          if (same != entries.end()) {
            same->value = std::move(*item);
            continue;
          }
        }
        entries.push_back(text::ValueEntry{std::move(*key), std::move(*item)});
      }
      return text::Value::map(std::move(entries));
    }
    default: return value;
  }
}

}  // namespace korvane::mock::templates
