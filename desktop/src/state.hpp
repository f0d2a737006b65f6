#pragma once
#include <expected>
#include <filesystem>
#include <memory>

#include "error.hpp"

namespace korvane::desktop {

// The process-wide state, built once by the setup step and lent to every command.
struct AppState {
  // Reads and normalises settings.json in `config_dir`, creates the collections folder and
  // writes the settings back.
  static std::expected<std::shared_ptr<AppState>, AppError> new_(const std::filesystem::path& config_dir);
};

}  // namespace korvane::desktop
