#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "update.hpp"

namespace korvane::desktop {
class AppHandle;
}  // namespace korvane::desktop

namespace korvane::desktop::commands {

// A release offered to the page.
struct UpdateInfoDto {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // "2025-01-31 9:05:00.0 +00:00:00"
};
nlohmann::ordered_json to_json(const UpdateInfoDto& info);

// The payload of "update:progress".
struct UpdateProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
};
nlohmann::ordered_json to_json(const UpdateProgress& progress);

// Every failure of the updater reaches the page as this one record, the updater's text as detail.
AppError updater_error(const std::string& failure);

// A fresh check of the endpoints in `config`.
std::expected<std::optional<update::Release>, AppError> find_update(AppHandle& app, const update::UpdaterConfig& config);

std::expected<std::optional<UpdateInfoDto>, AppError> update_check(
    AppHandle& app, const update::UpdaterConfig& config = update::compiled_config());
// Checks again, downloads with "update:progress" events, verifies, installs and asks the shell to
// restart. Returns only on failure, or after the restart was requested.
std::expected<void, AppError> update_install(AppHandle& app,
                                             const update::UpdaterConfig& config = update::compiled_config());

}  // namespace korvane::desktop::commands
