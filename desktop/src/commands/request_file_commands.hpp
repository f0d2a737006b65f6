#pragma once
// Commands that change one request file of a collection; each answers the collection reloaded from
// disk after the change (the change stays when that reload fails).
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "model/request.hpp"
#include "records/collection_dto.hpp"

namespace korvane::desktop::commands {

// Saves under the request write lock; with `expected_examples` (the examples as the editor last
// read them) examples written meanwhile by someone else survive, or the save is refused.
std::expected<CollectionDto, AppError> request_save(const std::string& root, const std::string& request_path,
                                                    const model::Request& request,
                                                    const std::optional<std::vector<model::Example>>& expected_examples);
std::expected<CollectionDto, AppError> request_move(const std::string& root, const std::string& from,
                                                    const std::string& to);
std::expected<CollectionDto, AppError> request_delete(const std::string& root, const std::string& request_path);
std::expected<RequestPathDto, AppError> request_duplicate(const std::string& root, const std::string& request_path);
std::expected<RequestPathDto, AppError> request_rename(const std::string& root, const std::string& request_path,
                                                       const std::string& name);

}  // namespace korvane::desktop::commands
