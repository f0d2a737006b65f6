/*
 * Works out the user's home, configuration and data folders from the environment and builds the
 * process state from them. AppState::new_ creates the configuration folder, reads settings.json if
 * present, and fills in what is missing: the onboarding flag for old files, the collections root,
 * a default workspace and a valid active workspace. It writes the file back only when its text
 * changed, then builds the default HTTP engine. The settings must be complete before they are
 * compared with the file and moved under the settings lock, which http_for, save_settings and
 * settings_snapshot later use.
 */
#include "state.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "files/paths.hpp"
#include "model/load.hpp"
#include "paths.hpp"
#include "tls_clients.hpp"

namespace korvane::desktop {
namespace {

// HOME wins when it is set and non-empty. Otherwise the password database entry of the real user
// id is read with the reentrant call into a fixed 4096-byte buffer. When neither gives a folder,
// the result is the error text.
std::expected<std::filesystem::path, std::string> home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir && *found->pw_dir) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::unexpected(std::string("the home directory of the user cannot be determined"));
}

// An XDG base folder: the variable when it holds an absolute path, else `fallback` under home.
std::expected<std::filesystem::path, std::string> base_folder(
    const char* variable, const char* fallback, const std::expected<std::filesystem::path, std::string>& home) {
  // A relative value such as "cfg" is ignored and the fallback under home is used. The home error
  // propagates only when that fallback is needed. Example: with XDG_CONFIG_HOME unset and home
  // /home/u, the result is /home/u/.config.
  if (const char* v = std::getenv(variable); v && v[0] == '/') return std::filesystem::path(v);
  if (!home) return std::unexpected(home.error());
  return *home / fallback;
}

// settings.json as text: none when the file does not exist.
std::expected<std::optional<std::string>, AppError> read_settings_text(const std::filesystem::path& path) {
  // Any other read failure, such as a permission error, stays an error, so a present but
  // unreadable file stops start-up instead of being overwritten with defaults.
  auto text = model::disk::read_text(path);
  if (text) return std::optional<std::string>(std::move(*text));
  // The reader fails with this exact record only when opening finds no file.
  if (text.error() == AppError::io(path, os_error_text(ENOENT))) return std::optional<std::string>();
  return std::unexpected(std::move(text.error()));
}

std::expected<void, AppError> create_folder(const std::filesystem::path& folder) {
  // The system would take the path only up to a NUL byte and make some other folder.
  if (files::holds_nul(folder)) return std::unexpected(AppError::io(folder, std::string(files::kNulInPath)));
  // create_directories also makes missing parents and succeeds when the folder already exists;
  // only a real failure sets ec.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(AppError::io(folder, ec));
  return {};
}

}  // namespace

// Each folder keeps its own result, so a failed config folder does not stop the data folder from
// resolving. The id is appended only to a resolved folder; errors pass through unchanged.
AppDirs AppDirs::for_app(const std::string& app_id) {
  AppDirs dirs;
  dirs.home = home_folder();
  dirs.config = base_folder("XDG_CONFIG_HOME", ".config", dirs.home);
  if (dirs.config) dirs.config = *dirs.config / app_id;
  dirs.data = base_folder("XDG_DATA_HOME", ".local/share", dirs.home);
  if (dirs.data) dirs.data = *dirs.data / app_id;
  return dirs;
}

std::expected<std::filesystem::path, AppError> default_collections_root(
    const std::expected<std::filesystem::path, std::string>& home) {
  // The home lookup's reason becomes the detail of a "settings_error".
  if (!home) return std::unexpected(AppError::with_detail("settings_error", "cannot resolve user home directory", home.error()));
  return *home / "korvane-collections";
}

std::expected<std::filesystem::path, AppError> default_collections_root(const AppState& state) {
  return default_collections_root(state.home);
}

std::expected<std::shared_ptr<AppState>, AppError> AppState::new_(const std::filesystem::path& config_dir) {
  // The application identifier is the last component of the given folder, so the data folder is
  // derived under the same name. The computed config folder is then replaced by the one given.
  AppDirs dirs = AppDirs::for_app(config_dir.filename().string());
  dirs.config = config_dir;
  return new_(dirs);
}

std::expected<std::shared_ptr<AppState>, AppError> AppState::new_(const AppDirs& dirs) {
  if (!dirs.config) {
    return std::unexpected(AppError::with_detail("settings_error", "cannot resolve app config directory", dirs.config.error()));
  }
  const std::filesystem::path& config_dir = *dirs.config;
  if (auto made = create_folder(config_dir); !made) return std::unexpected(made.error());
  const std::filesystem::path settings_path = config_dir / "settings.json";

  auto text = read_settings_text(settings_path);
  if (!text) return std::unexpected(text.error());
  AppSettings settings;
  bool has_onboarding_key = false;
  if (*text) {
    // parse_settings reports through has_onboarding_key whether the file carried the onboarding
    // flag. A parse failure becomes a "settings_error" with the parser's reason as detail.
    auto read = parse_settings(**text, &has_onboarding_key);
    if (!read) return std::unexpected(AppError::with_detail("settings_error", "invalid app settings", read.error()));
    settings = std::move(*read);
  }

  if (!dirs.data) {
    return std::unexpected(AppError::with_detail("settings_error", "cannot resolve app data directory", dirs.data.error()));
  }
  const std::filesystem::path legacy_collections = *dirs.data / "collections";

  // A file written before onboarding existed: its user has already chosen where collections
  // live unless the root is still the old built-in folder.
  if (*text && !has_onboarding_key) {
    // Example: an old file whose root is <data>/collections gets false, so onboarding still runs;
    // any other root counts as already chosen.
    settings.onboarding_complete = !same_path(settings.collections_root, legacy_collections.native());
  }

  // A configured root is created as given. An empty one is replaced by ~/korvane-collections,
  // which is created and stored, so the default workspace and the written file both name it.
  if (!settings.collections_root.empty()) {
    if (auto made = create_folder(settings.collections_root); !made) return std::unexpected(made.error());
  } else {
    auto root = default_collections_root(dirs.home);
    if (!root) return std::unexpected(root.error());
    if (auto made = create_folder(*root); !made) return std::unexpected(made.error());
    settings.collections_root = path_text(*root);
  }

  if (settings.workspaces.empty()) {
    settings.workspaces.push_back(WorkspaceConfig{"Personal", settings.collections_root, std::nullopt});
  }
  bool active_found = false;
  // The active root must equal some workspace root exactly, else the first workspace becomes
  // active. The list cannot be empty here, so front() is valid.
  for (const auto& w : settings.workspaces) active_found = active_found || w.root == settings.active_workspace_root;
  if (!active_found) settings.active_workspace_root = settings.workspaces.front().root;

  // A start that changes nothing leaves the file as it is (no rewrite, no fsync).
  if (!*text || **text != settings_file_text(settings)) {
    // A missing file is always written. An existing one is rewritten only when its text differs
    // from what settings_file_text produces for the normalised settings.
    if (auto written = write_settings_file(settings_path, settings); !written) return std::unexpected(written.error());
  }

  // The engine is built only after the settings are on disk, so a failed build stops start-up with
  // the file already normalised.
  auto engine = http::HttpProtocol::new_(http::HttpConfig{});
  if (!engine) {
    return std::unexpected(
        AppError::new_("http_config_error", "cannot build HTTP client; check the network and TLS settings"));
  }

  // The settings are moved under the lock only once complete. home is kept so
  // default_collections_root can use it later.
  auto state = std::make_shared<AppState>();
  state->http = std::move(*engine);
  state->settings_path = settings_path;
  state->home = dirs.home;
  *state->settings->lock_ignoring_poison() = std::move(settings);
  return state;
}

std::expected<http::HttpProtocol, AppError> AppState::http_for(std::string_view url) const {
  return http_for(http::url::parse(url));
}

std::expected<http::HttpProtocol, AppError> AppState::http_for(const http::url::Parsed& url) const {
  if (!http) return std::unexpected(AppError::new_("http_config_error", "cannot build HTTP client; check the network and TLS settings"));
  // tls_clients is mutable, so this const lookup can fill the engine cache.
  return client_for_url(*http, *settings, tls_clients, url);
}

// Takes no lock itself; the caller passes the record it already holds locked.
std::expected<void, AppError> AppState::save_settings(const AppSettings& settings) const {
  return write_settings_file(settings_path, settings);
}

std::expected<AppSettings, AppError> AppState::settings_snapshot() const {
  // A poisoned lock returns its error. Otherwise the record is copied out and the lock is released
  // when the function returns.
  auto locked = settings->lock();
  if (!locked) return std::unexpected(locked.error());
  return **locked;
}

}  // namespace korvane::desktop
