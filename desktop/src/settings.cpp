/*
 * Reads and writes the application's settings file. parse_settings parses JSON text and decodes it
 * with decode_app_settings, which calls the workspace, sync, remote and TLS-profile decoders
 * below. Each decoder fills a record by field index from its field table. The to_json overloads
 * write the same keys back, and write_settings_file turns them into pretty JSON and writes it
 * atomically, following a settings file that is a link. A workspace's sync setting is the one
 * tagged variant: its kind key chooses between a git and an S3 remote.
 */
#include "settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "files/atomic.hpp"
#include "json_form.hpp"
#include "paths.hpp"
#include "text/json.hpp"

namespace korvane::desktop {
namespace {

using text::Node;
using text::Reader;

// Indices 0–6 match decode_s3's switch; secretRef and pathStyle may be left out, which keeps the
// S3Remote defaults.
constexpr text::Field kS3Fields[] = {
    {"endpoint", true}, {"region", true}, {"bucket", true}, {"prefix", true},
    {"accessKeyId", true}, {"secretRef", false}, {"pathStyle", false},
};

S3Remote decode_s3(Reader& r, const Node& node) {
  S3Remote out;
  r.record(node, "struct variant RemoteConfig::S3", kS3Fields, [&](size_t i, const Node& v) {
    switch (i) {
      case 0: out.endpoint = r.text(v); break;
      case 1: out.region = r.text(v); break;
      case 2: out.bucket = r.text(v); break;
      case 3: out.prefix = r.text(v); break;
      case 4: out.access_key_id = r.text(v); break;
      case 5: out.secret_ref = r.text(v); break;
      case 6: out.path_style = r.boolean(v); break;
    }
  });
  return out;
}

// The tag `kind` of a remote: its name, or its index.
RemoteConfig decode_remote_kind(Reader& r, const Node& v) {
  if (v.kind == Node::Kind::String) {
    if (v.text == "git") return GitRemote{};
    if (v.text == "s3") return S3Remote{};
    r.fail(v, "unknown variant `" + v.text + "`, expected `git` or `s3`");
  }
  // An integer tag counts in the variant's order: 0 is git, 1 is s3. Any other non-negative number
  // is an out-of-range index, and anything else is the wrong type.
  if (v.kind == Node::Kind::Int && v.int_value >= 0 && v.int_value < 2) {
    return v.int_value == 0 ? RemoteConfig(GitRemote{}) : RemoteConfig(S3Remote{});
  }
  if ((v.kind == Node::Kind::Int && v.int_value >= 0) || v.kind == Node::Kind::UInt) {
    r.invalid_value(v, "variant index 0 <= i < 2");
  }
  r.invalid_type(v, "variant identifier");
}

// name and root are required; sync may be left out or be null.
constexpr text::Field kWorkspaceFields[] = {{"name", true}, {"root", true}, {"sync", false}};
constexpr text::Field kTlsProfileFields[] = {
    {"domain", true}, {"certificatePath", true}, {"privateKeyPath", true}, {"rootCaPath", false}};
// Every key is optional, so an empty object decodes to AppSettings' defaults.
constexpr text::Field kSettingsFields[] = {
    {"collectionsRoot", false}, {"activeWorkspaceRoot", false}, {"workspaces", false},
    {"tlsProfiles", false}, {"onboardingComplete", false}};

}  // namespace

SyncConfigDto decode_sync_config(Reader& r, const Node& node) {
  if (node.kind != Node::Kind::Map) r.invalid_type(node, "struct SyncConfigDto");
  // `auto` is read as it comes; the remote's keys are set aside and read once all are seen, so
  // a missing `auto` is reported before anything about the remote.
  SyncConfigDto out;
  bool have_auto = false;
  // A fresh map of the remaining keys, given the original's style and mark so that errors found in
  // it are placed at the sync object itself.
  auto rest = std::make_shared<Node>();
  rest->kind = Node::Kind::Map;
  rest->style = node.style;
  rest->mark = node.mark;
  const Node* kind = nullptr;
  for (const auto& [key, value] : node.entries) {
    if (key->text == "auto") {
      r.push_key("auto");
      // The index in this list becomes the AutoMode, so the list must follow the enum's order;
      // auto_mode_name maps back with the same names.
      out.auto_mode = static_cast<AutoMode>(r.enumeration(*value, {"off", "check", "pull"}));
      r.pop();
      have_auto = true;
    } else if (key->text == "kind") {
      // Only remembered here: decoding the kind waits until auto has been checked.
      kind = value.get();
    } else {
      rest->entries.emplace_back(key, value);
    }
  }
  if (!have_auto) r.fail(node, "missing field `auto`");
  if (!kind) r.fail(node, "missing field `kind`");
  r.push_key("kind");
  out.remote = decode_remote_kind(r, *kind);
  r.pop();
  // For s3, the empty S3Remote from the tag is replaced with one read from the remaining keys; for
  // git those keys are never read. Example: {"auto":"pull","kind":"s3","bucket":"b",...} sets
  // Pull, and then decode_s3 reads bucket and the rest.
  if (std::holds_alternative<S3Remote>(out.remote)) out.remote = decode_s3(r, *rest);
  return out;
}

WorkspaceConfig decode_workspace(Reader& r, const Node& node) {
  WorkspaceConfig out;
  r.record(node, "struct WorkspaceConfig", kWorkspaceFields, [&](size_t i, const Node& v) {
    switch (i) {
      case 0: out.name = r.text(v); break;
      case 1: out.root = r.text(v); break;
      case 2:
        // An explicit null leaves the workspace with no sync setting.
        if (r.is_null(v)) {
          out.sync.reset();
        } else {
          out.sync = decode_sync_config(r, v);
        }
        break;
    }
  });
  return out;
}

TlsProfile decode_tls_profile(Reader& r, const Node& node) {
  TlsProfile out;
  r.record(node, "struct TlsProfile", kTlsProfileFields, [&](size_t i, const Node& v) {
    switch (i) {
      case 0: out.domain = r.text(v); break;
      case 1: out.certificate_path = r.text(v); break;
      case 2: out.private_key_path = r.text(v); break;
      case 3:
        if (r.is_null(v)) {
          out.root_ca_path.reset();
        } else {
          out.root_ca_path = r.text(v);
        }
        break;
    }
  });
  return out;
}

AppSettings decode_app_settings(Reader& r, const Node& node) {
  AppSettings out;
  r.record(node, "struct AppSettings", kSettingsFields, [&](size_t i, const Node& v) {
    switch (i) {
      case 0: out.collections_root = r.text(v); break;
      case 1: out.active_workspace_root = r.text(v); break;
      case 2:
        // Cleared first, so the list holds exactly this value's entries, whatever out held before.
        out.workspaces.clear();
        r.list(v, [&](const Node& e) { out.workspaces.push_back(decode_workspace(r, e)); });
        break;
      case 3:
        out.tls_profiles.clear();
        r.list(v, [&](const Node& e) { out.tls_profiles.push_back(decode_tls_profile(r, e)); });
        break;
      case 4: out.onboarding_complete = r.boolean(v); break;
    }
  });
  return out;
}

std::expected<AppSettings, std::string> parse_settings(std::string_view text, bool* has_onboarding_key) {
  auto root = text::parse_json(text, kJsonForm);
  if (!root) return std::unexpected(std::move(root.error()));
  // The flag is set only when the top level is an object holding onboardingComplete. This lets a
  // caller tell a missing key from one set to false, which the decoded settings alone cannot show.
  if (has_onboarding_key) {
    *has_onboarding_key = false;
    if ((*root)->kind == Node::Kind::Map) {
      for (const auto& [key, value] : (*root)->entries) *has_onboarding_key = *has_onboarding_key || key->text == "onboardingComplete";
    }
  }
  // Decoding reuses the parsed tree instead of parsing the text again.
  return text::decode<AppSettings>(text::Source::Json, **root, decode_app_settings, kJsonForm);
}

namespace {

const char* auto_mode_name(AutoMode m) {
  switch (m) {
    case AutoMode::Off: return "off";
    case AutoMode::Check: return "check";
    case AutoMode::Pull: return "pull";
  }
  // Reached only for a value outside the three named modes, which is written as off.
  return "off";
}

}  // namespace

nlohmann::ordered_json to_json(const SyncConfigDto& sync) {
  nlohmann::ordered_json j;
  j["auto"] = auto_mode_name(sync.auto_mode);
  // S3 settings are written flat beside auto and kind, the shape decode_sync_config reads.
  // secretRef and pathStyle are always written, though reading lets them be left out.
  if (const auto* s3 = std::get_if<S3Remote>(&sync.remote)) {
    j["kind"] = "s3";
    j["endpoint"] = s3->endpoint;
    j["region"] = s3->region;
    j["bucket"] = s3->bucket;
    j["prefix"] = s3->prefix;
    j["accessKeyId"] = s3->access_key_id;
    j["secretRef"] = s3->secret_ref;
    j["pathStyle"] = s3->path_style;
  } else {
    // A git remote has no fields of its own, only its tag.
    j["kind"] = "git";
  }
  return j;
}

nlohmann::ordered_json to_json(const TlsProfile& p) {
  nlohmann::ordered_json j;
  j["domain"] = p.domain;
  j["certificatePath"] = p.certificate_path;
  j["privateKeyPath"] = p.private_key_path;
  // Left out when absent rather than written as null; decoding accepts either.
  if (p.root_ca_path) j["rootCaPath"] = *p.root_ca_path;
  return j;
}

nlohmann::ordered_json to_json(const AppSettings& s) {
  nlohmann::ordered_json j;
  j["collectionsRoot"] = s.collections_root;
  j["activeWorkspaceRoot"] = s.active_workspace_root;
  j["workspaces"] = nlohmann::ordered_json::array();
  for (const auto& w : s.workspaces) {
    nlohmann::ordered_json o;
    o["name"] = w.name;
    o["root"] = w.root;
    if (w.sync) o["sync"] = to_json(*w.sync);
    j["workspaces"].push_back(std::move(o));
  }
  j["tlsProfiles"] = nlohmann::ordered_json::array();
  for (const auto& p : s.tls_profiles) j["tlsProfiles"].push_back(to_json(p));
  j["onboardingComplete"] = s.onboarding_complete;
  return j;
}

std::string settings_file_text(const AppSettings& settings) { return text::json_pretty(to_json(settings)); }

namespace {

// Where the bytes really go: a settings.json that is a link (kept in a dotfiles folder, say) is
// written at its target so the link survives.
std::filesystem::path write_target(const std::filesystem::path& path) {
  struct stat st {};
  // lstat looks at the link itself; a plain file or a missing one is written at path.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // If the link can't be resolved, as with a dangling one, the write falls back to path itself.
    if (auto real = resolved_path(path)) return *real;
  }
  return path;
}

}  // namespace

std::expected<void, AppError> write_settings_file(const std::filesystem::path& path, const AppSettings& settings) {
  const std::string bytes = settings_file_text(settings);
  const std::filesystem::path target = write_target(path);
  // Leftover temporary files are cleared from the folder the write actually goes to, which is the
  // link target's folder when path is a link.
  files::remove_stale_temp_files(target.parent_path());
  if (const int err = files::write_atomically(target, bytes); err != 0) {
    // The error names the path as given, not the link's target.
    return std::unexpected(AppError::io(path, os_error_text(err)));
  }
  return {};
}

}  // namespace korvane::desktop
