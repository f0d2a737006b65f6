#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "error.hpp"
#include "text/placeholder.hpp"
#include "text/value.hpp"
#include "vars/scope.hpp"
#include "vars/secrets.hpp"

namespace korvane::vars::resolve {

// Nested plain values that themselves hold references are expanded up to this depth.
inline constexpr unsigned kMaxDepth = 8;

// Bounds on what one expansion may produce. Nesting alone keeps a chain finite, but a value
// that refers to another several times multiplies the text at every level (ten references
// per level, eight levels: 10^8 copies); these bounds end such a chain with "var_too_large"
// long before memory or time run out. Counted over every nesting level.
inline constexpr std::size_t kMaxExpansionBytes = std::size_t{64} << 20;  // replacement text inserted
inline constexpr std::size_t kMaxExpansionReferences = 100'000;           // references answered

// What is left of the bounds above; one budget may be shared by all texts of one request.
struct ExpansionBudget {
  std::size_t bytes_left = kMaxExpansionBytes;
  std::size_t references_left = kMaxExpansionReferences;
};

// "var_unclosed": a "{{" that no "}}" closes.
AppError var_unclosed();
// "var_not_found": a reference no scope defines.
AppError var_not_found(std::string_view name);

// Copies `text` with each {{name}} reference, left to right, replaced by what
// `expand(name, out)` appends to `out`; `expand` gives std::expected<void, AppError>, and its
// first error, or "var_unclosed", ends the copy.
template <class Expand>
std::expected<std::string, AppError> expand_references(std::string_view text, Expand&& expand) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const auto reference = text::find_placeholder(text, pos);
    if (!reference) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, reference->begin - pos));
    if (!reference->closed) return std::unexpected(var_unclosed());
    pos = reference->end;
    if (auto done = expand(reference->name, out); !done) return std::unexpected(std::move(done.error()));
  }
}

// Expands every {{name}} reference of `text`, left to right: dynamic variables first, then
// the scopes, keychain references through `secrets`. Replacements are never scanned again;
// only plain scope values holding "{{" are expanded, one level deeper. Fails with
// "var_cycle" past depth 8, "var_unclosed", "var_not_found", "secret_not_found",
// "secret_forbidden" (a sync credential), "var_too_large", or the error of a dynamic
// variable or of the store.
std::expected<std::string, AppError> resolve_depth(std::string_view text, const scope::VarScopes& scopes,
                                                   const secrets::SecretStore& secrets, unsigned depth);
std::expected<std::string, AppError> resolve_depth(std::string_view text, const scope::VarScopes& scopes,
                                                   const secrets::SecretStore& secrets, unsigned depth,
                                                   ExpansionBudget& budget);

// The same keys with every value expanded at depth 0, in key order; the first error wins.
std::expected<text::TextMap, AppError> resolve_map(const text::TextMap& map, const scope::VarScopes& scopes,
                                                   const secrets::SecretStore& secrets);
std::expected<text::TextMap, AppError> resolve_map(const text::TextMap& map, const scope::VarScopes& scopes,
                                                   const secrets::SecretStore& secrets, ExpansionBudget& budget);

}  // namespace korvane::vars::resolve
