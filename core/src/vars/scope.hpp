#pragma once
#include <string_view>

#include "model/environment.hpp"

namespace korvane::vars::scope {

// The variable scopes of one resolution, searched in field order. Each map is borrowed
// from its owner and must not change while the view is in use; a null map defines no name,
// exactly like an empty one.
struct VarScopes {
  const model::Variables* runtime = nullptr;
  const model::Variables* environment = nullptr;  // null when no environment is selected
  const model::Variables* collection = nullptr;
  const model::Variables* globals = nullptr;

  // The value under exactly `name` in the first map that holds it; null when none does.
  const model::VariableValue* lookup(std::string_view name) const;
};

}  // namespace korvane::vars::scope
