#pragma once
#include <expected>
#include <string_view>

#include "error.hpp"
#include "import/import.hpp"

namespace korvane::import::insomnia {

std::expected<ImportedCollection, AppError> parse(std::string_view text);

}  // namespace korvane::import::insomnia
