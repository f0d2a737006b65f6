#pragma once
// The self-update facility: finds a newer release on the configured endpoints, downloads its
// package, checks the package's minisign signature and replaces the running executable with it.
// Failures are the facility's own texts; the update commands wrap them in their error record.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::desktop::update {

// The running platform's name in endpoint paths and in a manifest's `platforms`.
inline constexpr std::string_view kTarget = "linux-x86_64";

// Bounds that keep a check or a download from hanging or filling memory.
struct Limits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds check_timeout{std::chrono::seconds(30)};      // one manifest request, whole
  std::chrono::milliseconds download_timeout{std::chrono::minutes(15)};   // the package download, whole
  // A download slower than this many bytes per second for `stall_time` is given up.
  long stall_bytes_per_second = 1024;
  std::chrono::seconds stall_time{60};
  std::uint64_t max_manifest_bytes = 1 << 20;               // 1 MiB
  std::uint64_t max_package_bytes = std::uint64_t(512) << 20;  // 512 MiB
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // https URLs with "{{target}}"
  std::string public_key;              // base64 of a minisign public-key file
  std::string current_version;         // semantic version of the running build
  std::string target = std::string(kTarget);
  std::filesystem::path executable;    // what an install replaces
  // Extra trusted root certificates (PEM). Only tests set it, for a loopback server.
  std::optional<std::filesystem::path> extra_ca;
  Limits limits;
};

// The release setup compiled into the build, installing over the running executable.
UpdaterConfig compiled_config();

// A release offered by a manifest.
struct Release {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // the manifest's RFC 3339 publication time, as written
  std::string url;                  // the package for the running platform
  std::string signature;            // base64 of the minisign signature file
};

// Called once per received chunk: the chunk's length and the announced total (none when the
// response has no numeric Content-Length).
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  // Checks the configuration: https endpoints, a readable public key, a semantic version.
  static std::expected<Updater, std::string> new_(UpdaterConfig config);

  // Asks the endpoints in order; the first valid manifest decides. None when it offers no
  // version newer than the running one.
  std::expected<std::optional<Release>, std::string> check() const;
  // Downloads the release's package into memory.
  std::expected<std::string, std::string> download(const Release& release, const ChunkCallback& on_chunk) const;
  // Verifies `package` against the release's signature and replaces the executable with it.
  std::expected<void, std::string> install(const Release& release, const std::string& package) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}
  UpdaterConfig config_;
};

// --- the pieces, exposed for their own tests ---

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
};
// A semantic version ("1.2.3", "1.2.3-beta.1+build.5").
std::optional<Version> parse_version(std::string_view text);
// Precedence: negative, zero or positive as `a` is older, equal or newer than `b`.
int compare_versions(const Version& a, const Version& b);

// The publication time "2025-01-31T09:05:00Z" written as "2025-01-31 9:05:00.0 +00:00:00", in the
// offset it was given in. None when the text is not an RFC 3339 time.
std::optional<std::string> format_release_date(std::string_view rfc3339);

// Checks `message` against a minisign signature file (`signature_base64` is its base64) with the
// public key file (`public_key_base64`), including the trusted comment's global signature.
std::expected<void, std::string> verify_minisign(std::string_view message, std::string_view signature_base64,
                                                 std::string_view public_key_base64);

// Writes `bytes` beside `target`, flushes them to disk and renames them over `target`, keeping
// its permission bits, so the target is always either the old file or the whole new one.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, const std::string& bytes);

}  // namespace korvane::desktop::update
