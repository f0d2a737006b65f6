#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/decode.hpp"

// The records that previews, applies and the status exchange with the page, and the remote of a
// workspace as the sync commands read it.
namespace korvane::remote {

enum class ChangeKind { Added, Modified, Deleted };
enum class ConflictKind { BothChanged, LocalChangedRemoteDeleted, LocalDeletedRemoteChanged };
enum class Resolution { KeepMine, KeepTheirs };

// One file that differs on one side only.
struct Change {
  std::string path;
  ChangeKind kind = ChangeKind::Added;
  std::optional<std::string> by;
  std::optional<std::string> at;
  bool committed = false;
  bool operator==(const Change&) const = default;
};

// One file changed on both sides.
struct Conflict {
  std::string path;
  ConflictKind kind = ConflictKind::BothChanged;
  std::optional<std::string> by;
  std::optional<std::string> at;
  bool operator==(const Conflict&) const = default;
};

struct Preview {
  std::vector<Change> incoming;
  std::vector<Change> outgoing;
  std::vector<Conflict> conflicts;
  std::string remote_rev;
  std::string local_rev;
  bool operator==(const Preview&) const = default;
};

struct Decision {
  std::string path;
  Resolution resolution = Resolution::KeepMine;
  bool operator==(const Decision&) const = default;
};

struct ApplyRequest {
  bool push = false;
  std::vector<std::string> exclude;
  std::vector<Decision> decisions;
  bool operator==(const ApplyRequest&) const = default;
};

struct SyncReport {
  std::vector<std::string> pulled;
  std::vector<std::string> pushed;
  std::vector<std::string> deleted_local;
  std::vector<std::string> deleted_remote;
  bool operator==(const SyncReport&) const = default;
};

struct SyncStatus {
  std::uint64_t pending_local = 0;
  std::uint64_t incoming = 0;
  std::uint64_t conflicts = 0;
  std::optional<std::string> last_check;
  std::optional<std::string> last_sync;
  std::optional<std::string> error;
  bool operator==(const SyncStatus&) const = default;
};

// The `origin` remote of the git repository in the workspace folder.
struct GitRemote {
  bool operator==(const GitRemote&) const = default;
};

// An S3-compatible bucket. The secret key is never here: `secret_ref` names its keychain account.
struct S3Remote {
  std::string endpoint;
  std::string region;
  std::string bucket;
  std::string prefix;
  std::string access_key_id;
  std::string secret_ref;
  bool path_style = false;
  bool operator==(const S3Remote&) const = default;
};

using RemoteConfig = std::variant<GitRemote, S3Remote>;

const char* change_kind_name(ChangeKind kind);
const char* conflict_kind_name(ConflictKind kind);

// Compact-JSON forms: keys in field order, absent optional texts left out.
nlohmann::ordered_json to_json(const Change& change);
nlohmann::ordered_json to_json(const Conflict& conflict);
nlohmann::ordered_json to_json(const Preview& preview);
nlohmann::ordered_json to_json(const SyncReport& report);
nlohmann::ordered_json to_json(const SyncStatus& status);

// Readers for the bridge arguments of `sync_apply` (use with the bridge's JSON options).
Preview decode_preview(text::Reader& reader, const text::Node& node);
Change decode_change(text::Reader& reader, const text::Node& node);
Conflict decode_conflict(text::Reader& reader, const text::Node& node);
ApplyRequest decode_apply_request(text::Reader& reader, const text::Node& node);
Decision decode_decision(text::Reader& reader, const text::Node& node);

}  // namespace korvane::remote
