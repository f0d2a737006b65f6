/*
 * Update commands: update_check reports whether a release is offered, and update_install downloads
 * it, installs it and restarts. Both go through find_update, which builds an Updater from the
 * config and checks its endpoints, and updater_error turns each updater failure into the same
 * update_error record. update_install does its own check, so it needs no earlier update_check, and
 * then builds a second Updater for the download and install.
 */
#include "commands/update_commands.hpp"
#include "command_table.hpp"

#include "app_handle.hpp"

namespace korvane::desktop::commands {

AppError updater_error(const std::string& failure) {
  return AppError::with_detail("update_error", "could not check for updates", failure);
}

std::expected<std::optional<update::Release>, AppError> find_update(AppHandle&, const update::UpdaterConfig& config) {
  auto updater = update::Updater::new_(config);
  if (!updater) return std::unexpected(updater_error(updater.error()));
  auto offer = updater->check();
  if (!offer) return std::unexpected(updater_error(offer.error()));
  // An empty optional means no release is offered; it is passed on as a value, not as an error.
  return std::move(*offer);
}

std::expected<std::optional<UpdateInfoDto>, AppError> update_check(AppHandle& app,
                                                                   const update::UpdaterConfig& config) {
  auto offer = find_update(app, config);
  if (!offer) return std::unexpected(std::move(offer.error()));
  // No release answers an empty optional, which the command entry turns into JSON null.
  if (!*offer) return std::optional<UpdateInfoDto>();
  const auto& release = **offer;
  UpdateInfoDto info{release.version, release.current_version, release.notes, std::nullopt};
  // The date is optional; without one it stays nullopt from the initialiser.
  if (release.date) info.date = update::format_release_date(*release.date);
  return std::optional<UpdateInfoDto>(std::move(info));
}

std::expected<void, AppError> update_install(AppHandle& app, const update::UpdaterConfig& config) {
  auto offer = find_update(app, config);
  if (!offer) return std::unexpected(std::move(offer.error()));
  if (!*offer) return std::unexpected(AppError::new_("update_error", "no update is available"));
  auto updater = update::Updater::new_(config);
  if (!updater) return std::unexpected(updater_error(updater.error()));

  UpdateProgress progress;
  // The callback gets each chunk's size: downloaded adds them up, and total is whatever the
  // updater last reported, possibly unknown.
  auto package = updater->download(**offer, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
    progress.downloaded += chunk;
    progress.total = total;
    // A progress event that cannot be delivered must not stop the download.
    try {
      app.emit("update:progress", to_json(progress));
    } catch (...) {
    }
  });
  if (!package) return std::unexpected(updater_error(package.error()));
  // Installs the package for the offer it was downloaded for; a failure returns before any
  // restart.
  if (auto installed = updater->install(**offer, *package); !installed)
    return std::unexpected(updater_error(installed.error()));
  // Reached only after a successful install.
  app.restart();
  return {};
}

Commands update_command_entries() {
  return {
      {"update_check",
       [](AppState&, AppHandle& app, const Args&) {
         // Called with the default config from the header; no update answers JSON null.
         return answer(update_check(app), [](const std::optional<UpdateInfoDto>& info) {
           return info ? to_json(*info) : nlohmann::ordered_json();
         });
       }},
      {"update_install",
       [](AppState&, AppHandle& app, const Args&) {
         // On success the shell is already restarting; the page never sees this answer.
         auto installed = update_install(app);
         if (!installed) return failed(installed.error());
         return Reply{true, nlohmann::ordered_json()};
       }},
  };
}

}  // namespace korvane::desktop::commands
