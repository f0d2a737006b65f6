#pragma once
// Re-synchronising a collection with its OpenAPI document: which freshly imported operations are
// new to the collection, and under which free file paths they go.
#include <vector>

#include "import/import.hpp"
#include "model/collection.hpp"

namespace korvane::import::sync {

// The imported requests whose operation (method and path, placeholders blanked) no existing request
// has, in import order, each under its imported path or, when taken, "{stem}-2.yaml", -3, … in the
// same folder. Existing requests are never changed.
std::vector<ImportEntry> merge_operations(const std::vector<model::RequestEntry>& existing,
                                          const ImportedCollection& imported);

}  // namespace korvane::import::sync
