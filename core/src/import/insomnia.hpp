#pragma once
// Insomnia exports: v4 (a flat list of resources linked by parent ids) and v5 (a tree of items),
// each in JSON or YAML syntax. What it does not understand is left out without a note.
#include <expected>
#include <string>
#include <string_view>

#include "error.hpp"
#include "import/import.hpp"

namespace korvane::import::insomnia {

std::expected<ImportedCollection, AppError> parse(std::string_view text);

// "{{ _.name }}" and "{{ name }}" become "{{name}}"; other template tags stay as written.
std::string normalize_templates(std::string_view text);

}  // namespace korvane::import::insomnia
