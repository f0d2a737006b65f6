#include "import/insomnia.hpp"

namespace korvane::import::insomnia {

std::expected<ImportedCollection, AppError> parse(std::string_view) {
  return std::unexpected(AppError::new_("import_error", "not available yet"));
}

}  // namespace korvane::import::insomnia
