#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "error.hpp"
#include "guarded.hpp"
#include "http/engine.hpp"
#include "inflight.hpp"
#include "settings.hpp"
#include "watch_thread.hpp"
#include "watcher.hpp"

namespace korvane::mock {
class MockHandle;
}  // namespace korvane::mock

namespace korvane::desktop {

// The folders the shell gives the application. Each is a path or the reason it could not be
// determined (shown as the detail of the start-up error).
struct AppDirs {
  std::expected<std::filesystem::path, std::string> config;
  std::expected<std::filesystem::path, std::string> data;
  std::expected<std::filesystem::path, std::string> home;

  // The per-user folders of this platform for the application identifier `app_id`:
  // $XDG_CONFIG_HOME/<id> (default ~/.config/<id>), $XDG_DATA_HOME/<id> (default
  // ~/.local/share/<id>), and $HOME (else the password database).
  static AppDirs for_app(const std::string& app_id);
};

// The running mock server's slot; commands that start, stop or reload it hold `lock` for the
// whole operation, so they run one after another.
struct MockSlot {
  std::mutex lock;
  std::shared_ptr<mock::MockHandle> handle;  // empty: no server running
};

// The process-wide state, built once by the setup step and lent to every command. Members are
// released in reverse order of declaration when the application ends.
struct AppState {
  // The default engine, holding the one cookie jar of the process. Set once by new_ and never
  // replaced (copies of an engine share its connections and jar).
  std::optional<http::HttpProtocol> http;
  // Engines for TLS profiles, keyed by profile.
  // A cache: filled by const lookups (http_for), hence mutable.
  mutable Guarded<std::map<std::string, http::HttpProtocol>> tls_clients{"TLS client lock poisoned"};
  // Pass-through clients of the mock server; the running server keeps its own reference.
  std::shared_ptr<Guarded<std::map<std::string, http::HttpClient>>> proxy_clients =
      std::make_shared<Guarded<std::map<std::string, http::HttpClient>>>("TLS client lock poisoned");
  // Lock order: settings, then tls_clients, then proxy_clients.
  std::shared_ptr<Guarded<AppSettings>> settings = std::make_shared<Guarded<AppSettings>>("settings lock poisoned");
  std::filesystem::path settings_path;
  MockSlot mock;
  Guarded<std::optional<watcher::CollectionWatcher>> watcher{"watcher lock poisoned"};
  // Keeps sync previews and applies from overlapping; waiters are served in arrival order.
  FairMutex sync_lock;
  Inflight inflight;
  // Where the user's home is, for the default collections root.
  std::expected<std::filesystem::path, std::string> home;
  // The watcher threads borrow this state; declared last, so it is released first and waits for
  // them after dropping the watcher.
  WatchThreads watch_threads{watcher};

  // Reads and normalises settings.json, creates the collections folder and writes the settings
  // back. Called once, by the setup step.
  static std::expected<std::shared_ptr<AppState>, AppError> new_(const AppDirs& dirs);
  // The same with the shell's configuration folder; the data folder is the one of the same
  // application identifier (the configuration folder's name).
  static std::expected<std::shared_ptr<AppState>, AppError> new_(const std::filesystem::path& config_dir);

  // Writes `settings` (the caller holds the settings lock and passes the locked record).
  std::expected<void, AppError> save_settings(const AppSettings& settings) const;
  // A copy taken under the settings lock, for work that must not hold it.
  std::expected<AppSettings, AppError> settings_snapshot() const;

  // The engine to send to `url` with. Every URL must parse ("invalid_url" "request URL is
  // invalid", the parser's reason as detail). An https host with a TLS profile gets that
  // profile's engine (tls_clients.hpp), every other URL the default engine.
  std::expected<http::HttpProtocol, AppError> http_for(std::string_view url) const;
  // The same for a URL parsed already (what url::parse gave, its error included).
  std::expected<http::HttpProtocol, AppError> http_for(const http::url::Parsed& url) const;
};

// Runs `change` on the locked settings, then saves and copies them while the lock is still held,
// so no other settings change slips in between. A failed change is answered as it is and nothing is
// saved; a failed save is reported, but the change stays in memory for the next save.
template <class Change>
std::expected<AppSettings, AppError> change_settings(AppState& state, Change&& change) {
  auto settings = state.settings->lock();
  if (!settings) return std::unexpected(std::move(settings.error()));
  if (auto changed = change(**settings); !changed) return std::unexpected(std::move(changed.error()));
  if (auto saved = state.save_settings(**settings); !saved) return std::unexpected(std::move(saved.error()));
  return **settings;
}

// The folder `korvane-collections` in the user's home folder; nothing is created.
std::expected<std::filesystem::path, AppError> default_collections_root(const AppState& state);
std::expected<std::filesystem::path, AppError> default_collections_root(
    const std::expected<std::filesystem::path, std::string>& home);

}  // namespace korvane::desktop
