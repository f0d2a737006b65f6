#include "state.hpp"

namespace korvane::desktop {

std::expected<std::shared_ptr<AppState>, AppError> AppState::new_(const std::filesystem::path&) {
  return std::make_shared<AppState>();
}

}  // namespace korvane::desktop
