/*
 * Turns the sync records into JSON for the page and reads the page's arguments back into records.
 * Encoding writes keys in struct field order into ordered_json and leaves out absent optional
 * texts. Decoding goes through Reader::record with one field table per struct, and the callback
 * receives the matched field's index in that table. The field tables and the switch cases must
 * therefore stay in step. Enum names must appear in enum declaration order in each enumeration
 * list, because the returned index is cast straight to the enum.
 */
#include "remote/records.hpp"

namespace korvane::remote {
namespace {

using text::Field;
using text::Node;
using text::Reader;

// A null node gives an absent optional rather than an empty text.
std::optional<std::string> optional_text(Reader& r, const Node& v) {
  if (r.is_null(v)) return std::nullopt;
  return r.text(v);
}

// Items are appended in list order, each read as text.
std::vector<std::string> text_list(Reader& r, const Node& v) {
  std::vector<std::string> out;
  r.list(v, [&](const Node& item) { out.push_back(r.text(item)); });
  return out;
}

nlohmann::ordered_json string_list(const std::vector<std::string>& items) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// An entry's position in each table is the case number in the matching decoder's switch.
// Reordering a table without its switch would write values into the wrong fields.
constexpr Field kChangeFields[] = {{"path", true}, {"kind", true}, {"by", false}, {"at", false}, {"committed", false}};
constexpr Field kConflictFields[] = {{"path", true}, {"kind", true}, {"by", false}, {"at", false}};
constexpr Field kPreviewFields[] = {
    {"incoming", true}, {"outgoing", true}, {"conflicts", true}, {"remoteRev", false}, {"localRev", false}};
constexpr Field kDecisionFields[] = {{"path", true}, {"resolution", true}};
constexpr Field kApplyFields[] = {{"push", true}, {"exclude", false}, {"decisions", false}};

}  // namespace

// Every enumerator is covered. The trailing return only handles a value outside the enum, such as
// one produced by a cast.
const char* change_kind_name(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Added: return "added";
    case ChangeKind::Modified: return "modified";
    case ChangeKind::Deleted: return "deleted";
  }
  return "added";
}

const char* conflict_kind_name(ConflictKind kind) {
  switch (kind) {
    case ConflictKind::BothChanged: return "bothChanged";
    case ConflictKind::LocalChangedRemoteDeleted: return "localChangedRemoteDeleted";
    case ConflictKind::LocalDeletedRemoteChanged: return "localDeletedRemoteChanged";
  }
  return "bothChanged";
}

// committed is always written, even when false; by and at appear only when present.
nlohmann::ordered_json to_json(const Change& change) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["path"] = change.path;
  o["kind"] = change_kind_name(change.kind);
  if (change.by) o["by"] = *change.by;
  if (change.at) o["at"] = *change.at;
  o["committed"] = change.committed;
  return o;
}

nlohmann::ordered_json to_json(const Conflict& conflict) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["path"] = conflict.path;
  o["kind"] = conflict_kind_name(conflict.kind);
  if (conflict.by) o["by"] = *conflict.by;
  if (conflict.at) o["at"] = *conflict.at;
  return o;
}

// remoteRev and localRev are always written, even when empty, unlike the optional texts in changes
// and conflicts.
nlohmann::ordered_json to_json(const Preview& preview) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  auto changes = [](const std::vector<Change>& list) {
    auto a = nlohmann::ordered_json::array();
    for (const auto& c : list) a.push_back(to_json(c));
    return a;
  };
  o["incoming"] = changes(preview.incoming);
  o["outgoing"] = changes(preview.outgoing);
  auto conflicts = nlohmann::ordered_json::array();
  for (const auto& c : preview.conflicts) conflicts.push_back(to_json(c));
  o["conflicts"] = std::move(conflicts);
  o["remoteRev"] = preview.remote_rev;
  o["localRev"] = preview.local_rev;
  return o;
}

nlohmann::ordered_json to_json(const SyncReport& report) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["pulled"] = string_list(report.pulled);
  o["pushed"] = string_list(report.pushed);
  o["deletedLocal"] = string_list(report.deleted_local);
  o["deletedRemote"] = string_list(report.deleted_remote);
  return o;
}

// The three counts are always present. lastCheck, lastSync and error appear only when set.
nlohmann::ordered_json to_json(const SyncStatus& status) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["pendingLocal"] = status.pending_local;
  o["incoming"] = status.incoming;
  o["conflicts"] = status.conflicts;
  if (status.last_check) o["lastCheck"] = *status.last_check;
  if (status.last_sync) o["lastSync"] = *status.last_sync;
  if (status.error) o["error"] = *status.error;
  return o;
}

Change decode_change(Reader& r, const Node& node) {
  // A field the reader never passes to the callback keeps the struct's default, for example
  // committed stays false.
  Change out;
  r.record(node, "struct Change", kChangeFields, [&](std::size_t i, const Node& v) {
    switch (i) {
      case 0: out.path = r.text(v); break;
      // The index of the matched name becomes the enum value: "modified" gives 1, which is
      // ChangeKind::Modified.
      case 1: out.kind = static_cast<ChangeKind>(r.enumeration(v, {"added", "modified", "deleted"})); break;
      case 2: out.by = optional_text(r, v); break;
      case 3: out.at = optional_text(r, v); break;
      case 4: out.committed = r.boolean(v); break;
    }
  });
  return out;
}

Conflict decode_conflict(Reader& r, const Node& node) {
  Conflict out;
  r.record(node, "struct Conflict", kConflictFields, [&](std::size_t i, const Node& v) {
    switch (i) {
      case 0: out.path = r.text(v); break;
      case 1:
        // The list order is BothChanged, LocalChangedRemoteDeleted, LocalDeletedRemoteChanged,
        // matching the enum and conflict_kind_name.
        out.kind = static_cast<ConflictKind>(
            r.enumeration(v, {"bothChanged", "localChangedRemoteDeleted", "localDeletedRemoteChanged"}));
        break;
      case 2: out.by = optional_text(r, v); break;
      case 3: out.at = optional_text(r, v); break;
    }
  });
  return out;
}

Preview decode_preview(Reader& r, const Node& node) {
  Preview out;
  r.record(node, "struct Preview", kPreviewFields, [&](std::size_t i, const Node& v) {
    switch (i) {
      // Each item goes through decode_change and is appended in order; conflicts use
      // decode_conflict the same way.
      case 0: r.list(v, [&](const Node& item) { out.incoming.push_back(decode_change(r, item)); }); break;
      case 1: r.list(v, [&](const Node& item) { out.outgoing.push_back(decode_change(r, item)); }); break;
      case 2: r.list(v, [&](const Node& item) { out.conflicts.push_back(decode_conflict(r, item)); }); break;
      case 3: out.remote_rev = r.text(v); break;
      case 4: out.local_rev = r.text(v); break;
    }
  });
  return out;
}

Decision decode_decision(Reader& r, const Node& node) {
  Decision out;
  r.record(node, "struct Decision", kDecisionFields, [&](std::size_t i, const Node& v) {
    switch (i) {
      case 0: out.path = r.text(v); break;
      // "keepMine" gives 0, which is Resolution::KeepMine; "keepTheirs" gives 1.
      case 1: out.resolution = static_cast<Resolution>(r.enumeration(v, {"keepMine", "keepTheirs"})); break;
    }
  });
  return out;
}

ApplyRequest decode_apply_request(Reader& r, const Node& node) {
  ApplyRequest out;
  r.record(node, "struct ApplyRequest", kApplyFields, [&](std::size_t i, const Node& v) {
    switch (i) {
      case 0: out.push = r.boolean(v); break;
      // The decoded list replaces exclude as a whole.
      case 1: out.exclude = text_list(r, v); break;
      case 2: r.list(v, [&](const Node& item) { out.decisions.push_back(decode_decision(r, item)); }); break;
    }
  });
  return out;
}

}  // namespace korvane::remote
