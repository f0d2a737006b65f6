/*
 * Looks up a variable name across the borrowed scope maps and returns a pointer into the first map
 * that holds it.
 */
#include "vars/scope.hpp"

#include <string>

namespace korvane::vars::scope {

const model::VariableValue* VarScopes::lookup(std::string_view name) const {
  const std::string key(name);
  // The order sets priority: a runtime value shadows the same name in environment, collection or
  // globals.
  for (const model::Variables* scope : {runtime, environment, collection, globals}) {
    if (scope == nullptr) continue;
    if (auto found = scope->find(key); found != scope->end()) return &found->second;
  }
  return nullptr;
}

}  // namespace korvane::vars::scope
