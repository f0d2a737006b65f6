#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "remote/records.hpp"
#include "text/decode.hpp"

namespace korvane::desktop {

// What the page does on its own with a workspace's remote: nothing, preview, or preview and pull.
enum class AutoMode { Off, Check, Pull };

// The remote of a workspace is the core's record.
using remote::GitRemote;
using remote::S3Remote;
using remote::RemoteConfig;

// A workspace's sync settings: `auto` and the remote's keys side by side in one JSON object.
struct SyncConfigDto {
  AutoMode auto_mode = AutoMode::Off;
  RemoteConfig remote;
  bool operator==(const SyncConfigDto&) const = default;
};

struct WorkspaceConfig {
  std::string name;
  std::string root;
  std::optional<SyncConfigDto> sync;
  bool operator==(const WorkspaceConfig&) const = default;
};

struct TlsProfile {
  std::string domain;
  std::string certificate_path;
  std::string private_key_path;
  std::optional<std::string> root_ca_path;
  bool operator==(const TlsProfile&) const = default;
};

// The contents of settings.json.
struct AppSettings {
  std::string collections_root;
  std::string active_workspace_root;
  std::vector<WorkspaceConfig> workspaces;
  std::vector<TlsProfile> tls_profiles;
  bool onboarding_complete = false;
  bool operator==(const AppSettings&) const = default;
};

// Readers of the records (JSON only; see json_form.hpp for the options the application uses).
AppSettings decode_app_settings(text::Reader& reader, const text::Node& node);
WorkspaceConfig decode_workspace(text::Reader& reader, const text::Node& node);
TlsProfile decode_tls_profile(text::Reader& reader, const text::Node& node);
SyncConfigDto decode_sync_config(text::Reader& reader, const text::Node& node);

// settings.json's text to a record; the error is the reader's message. `has_onboarding_key`
// tells whether the top-level object names "onboardingComplete" at all.
std::expected<AppSettings, std::string> parse_settings(std::string_view text, bool* has_onboarding_key);

nlohmann::ordered_json to_json(const AppSettings& settings);
nlohmann::ordered_json to_json(const SyncConfigDto& sync);
nlohmann::ordered_json to_json(const TlsProfile& profile);

// The file form: two-space indentation, no newline at the end.
std::string settings_file_text(const AppSettings& settings);

// Writes the file form to `path` through a temporary file in the same folder renamed over it,
// so a crash never leaves a truncated settings file. Errors: "io_error" "cannot access {path}".
std::expected<void, AppError> write_settings_file(const std::filesystem::path& path, const AppSettings& settings);

}  // namespace korvane::desktop
