/*
 * Expands {{name}} placeholders in single texts and in maps of texts. expand_references finds each
 * reference and calls back with its name. The callback tries a dynamic "$" name first, then the
 * variable scopes. It fetches secret values from the store and expands plain values that
 * themselves contain "{{" recursively. One ExpansionBudget is shared through the whole recursion,
 * and in resolve_map across every entry, so the caps on references and inserted bytes apply to the
 * total.
 */
#include "vars/resolve.hpp"

#include <variant>

#include "text/placeholder.hpp"
#include "vars/dynamic.hpp"

namespace korvane::vars::resolve {
namespace {

AppError var_cycle() {
  return AppError::new_("var_cycle", "variables reference each other in a cycle (or nest deeper than 8 levels)");
}

AppError too_much_text() {
  // Shifting right by 20 turns the byte limit into whole MiB for the message.
  return AppError::new_("var_too_large", "variables expand to more than " +
                                             std::to_string(kMaxExpansionBytes >> 20) + " MiB of text");
}

AppError too_many_references() {
  return AppError::new_("var_too_large",
                        "variables expand to more than " + std::to_string(kMaxExpansionReferences) + " references");
}

}  // namespace

AppError var_unclosed() { return AppError::new_("var_unclosed", "placeholder '{{' without closing '}}'"); }

AppError var_not_found(std::string_view name) {
  return AppError::new_("var_not_found", "variable '" + std::string(name) + "' is not defined");
}

std::expected<std::string, AppError> resolve_depth(std::string_view text, const scope::VarScopes& scopes,
                                                   const secrets::SecretStore& secrets, unsigned depth,
                                                   ExpansionBudget& budget) {
  // depth counts levels of nested plain values. A variable that refers to itself recurses until
  // depth passes kMaxDepth, so a cycle and very deep nesting get the same error.
  if (depth > kMaxDepth) return std::unexpected(var_cycle());

  return expand_references(text, [&](std::string_view name, std::string& out) -> std::expected<void, AppError> {
    // Every reference spends one unit before it is resolved, including dynamic names and secrets,
    // so many short references can still exhaust the budget.
    if (budget.references_left == 0) return std::unexpected(too_many_references());
    --budget.references_left;

    std::string replacement;
    // Dynamic names are tried before the scopes, so they shadow any variable of the same name, and
    // a clock failure stops the whole expansion.
    auto generated = dynamic::dynamic(name);
    if (!generated) return std::unexpected(std::move(generated.error()));
    if (*generated) {
      replacement = std::move(**generated);
    } else {
      const model::VariableValue* value = scopes.lookup(name);
      if (value == nullptr) return std::unexpected(var_not_found(name));
      // A secret value is inserted as stored and is never expanded, even if it contains "{{".
      if (const auto* secret = std::get_if<model::VariableValue::Secret>(&value->form)) {
        auto stored = secrets::required_secret(secrets, secret->keychain);
        if (!stored) return std::unexpected(std::move(stored.error()));
        replacement = std::move(*stored);
      } else {
        const std::string& plain = std::get<model::VariableValue::Plain>(value->form).text;
        // A plain value without "{{" holds no references, so it skips recursion.
        if (plain.find("{{") == std::string::npos) {
          // The common case: appended without an intermediate copy.
          if (plain.size() > budget.bytes_left) return std::unexpected(too_much_text());
          budget.bytes_left -= plain.size();
          out.append(plain);
          return {};
        }
        // Bytes inserted inside the nested expansion are charged there, and charged again when its
        // whole result is appended below, so deeper values use up more of the budget.
        auto nested = resolve_depth(plain, scopes, secrets, depth + 1, budget);
        if (!nested) return std::unexpected(std::move(nested.error()));
        replacement = std::move(*nested);
      }
    }
    // The budget is charged only for inserted text, here and on the plain-value path above.
    if (replacement.size() > budget.bytes_left) return std::unexpected(too_much_text());
    budget.bytes_left -= replacement.size();
    out.append(replacement);
    return {};
  });
}

std::expected<std::string, AppError> resolve_depth(std::string_view text, const scope::VarScopes& scopes,
                                                   const secrets::SecretStore& secrets, unsigned depth) {
  // Gives a standalone text its own fresh budget.
  ExpansionBudget budget;
  return resolve_depth(text, scopes, secrets, depth, budget);
}

std::expected<text::TextMap, AppError> resolve_map(const text::TextMap& map, const scope::VarScopes& scopes,
                                                   const secrets::SecretStore& secrets, ExpansionBudget& budget) {
  text::TextMap out;
  // Entries are expanded in the map's order, and the first failure discards the whole result.
  for (const auto& [key, value] : map) {
    auto expanded = resolve_depth(value, scopes, secrets, 0, budget);
    if (!expanded) return std::unexpected(std::move(expanded.error()));
    // Keys arrive in the source map's order, so each new key goes at the end.
    out.emplace_hint(out.end(), key, std::move(*expanded));
  }
  return out;
}

std::expected<text::TextMap, AppError> resolve_map(const text::TextMap& map, const scope::VarScopes& scopes,
                                                   const secrets::SecretStore& secrets) {
  // One budget spans all entries, so the limits apply to the whole map's total.
  ExpansionBudget budget;
  return resolve_map(map, scopes, secrets, budget);
}

}  // namespace korvane::vars::resolve
