#pragma once
// Commands that save or delete one environment file of a collection, answering the collection
// reloaded from disk after the change.
#include <expected>
#include <optional>
#include <string>

#include "error.hpp"
#include "model/environment.hpp"
#include "records/collection_dto.hpp"

namespace korvane::desktop::commands {

// Writes the environment's file; with `previous_name` (its name before the edit) a renamed
// environment's old file is removed afterwards.
std::expected<CollectionDto, AppError> environment_save(const std::string& root,
                                                        const std::optional<std::string>& previous_name,
                                                        const model::Environment& environment);
// A file that is already gone is no error.
std::expected<CollectionDto, AppError> environment_delete(const std::string& root, const std::string& name);

}  // namespace korvane::desktop::commands
