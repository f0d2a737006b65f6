#pragma once
// The updater's commands: check for a release, and download, verify and install it.
#include <expected>
#include <optional>
#include <string>

#include "app_fwd.hpp"
#include "error.hpp"
#include "records/update_dto.hpp"
#include "update.hpp"

namespace korvane::desktop::commands {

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
