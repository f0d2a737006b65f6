#include "import/openapi.hpp"

namespace korvane::import::openapi {

std::expected<ImportedCollection, AppError> parse(std::string_view) {
  return std::unexpected(AppError::new_("import_error", "not available yet"));
}

}  // namespace korvane::import::openapi
