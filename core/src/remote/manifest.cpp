/*
 * Turns the manifest of an S3 remote and the sync state of a workspace into pretty JSON and back,
 * and loads and saves the state file at a workspace root. The writers build ordered_json objects,
 * so keys come out in a fixed order and absent optional fields are left out. The readers parse the
 * text into a Node tree, then decode it through a Reader, with one field table and one switch per
 * record type. A key given twice in a record is an error, while a path given twice inside `files`
 * keeps its later entry.
 */
#include "remote/manifest.hpp"

#include <cerrno>
#include <fstream>
#include <limits>
#include <sstream>

#include "files/atomic.hpp"
#include "text/decode.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"

namespace korvane::remote::manifest {
namespace {

using text::Field;
using text::Node;
using text::Reader;

// Optional fields are left out rather than written as null, and optional_text reads null as
// absent, so both forms decode to the same entry.
nlohmann::ordered_json entry_json(const FileEntry& e) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["sha256"] = e.sha256;
  o["size"] = e.size;
  if (e.updated_by) o["updatedBy"] = *e.updated_by;
  if (e.updated_at) o["updatedAt"] = *e.updated_at;
  return o;
}

nlohmann::ordered_json files_json(const FileMap& files) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  for (const auto& [path, entry] : files) o[path] = entry_json(entry);
  return o;
}

// A record key given twice makes the document invalid; the parsed node keeps only the last.
void refuse_repeated_field(Reader& r, const Node& node, std::span<const Field> fields) {
  // Only a repeated key that is one of `fields` fails here; any other repeated key passes this
  // check.
  if (node.kind != Node::Kind::Map || !node.key_repeated) return;
  for (const auto& f : fields) {
    if (f.key == node.repeated_key) r.fail(node, "duplicate field `" + node.repeated_key + "`");
  }
}

std::optional<std::string> optional_text(Reader& r, const Node& v) {
  if (r.is_null(v)) return std::nullopt;
  return r.text(v);
}

// Each field's position in its table is the case number in the matching decoder's switch, so a
// table and its switch must be reordered together.
constexpr Field kEntryFields[] = {{"sha256", true}, {"size", true}, {"updatedBy", false}, {"updatedAt", false}};
constexpr Field kManifestFields[] = {{"version", false}, {"files", false}};
constexpr Field kStateFields[] = {{"version", false}, {"etag", false},      {"syncedAt", false}, {"lastCheck", false},
                                  {"incoming", false}, {"conflicts", false}, {"files", false}};

FileEntry decode_entry(Reader& r, const Node& node) {
  refuse_repeated_field(r, node, kEntryFields);
  FileEntry out;
  r.record(node, "struct FileEntry", kEntryFields, [&](std::size_t i, const Node& v) {
    switch (i) {
      case 0: out.sha256 = r.text(v); break;
      case 1: out.size = r.unsigned_int(v, std::numeric_limits<std::uint64_t>::max(), "u64"); break;
      case 2: out.updated_by = optional_text(r, v); break;
      case 3: out.updated_at = optional_text(r, v); break;
    }
  });
  return out;
}

// Inside `files` a repeated path is no fault: the parsed object already holds the later entry.
FileMap decode_files(Reader& r, const Node& node) {
  if (node.kind != Node::Kind::Map) r.invalid_type(node, "a map");
  FileMap out;
  // FileMap is ordered, so entries come out sorted by path whatever their order in the document.
  for (const auto& [k, v] : node.entries) {
    if (!k->is_string()) r.invalid_type(*k, "a string");
    r.push_key(k->text);
    out[k->text] = decode_entry(r, *v);
    r.pop();
  }
  return out;
}

std::uint16_t decode_version(Reader& r, const Node& v) {
  // The bound of 65535 keeps the cast to 16 bits lossless: a value of 70000 is refused by
  // unsigned_int instead of wrapping to 4464.
  return static_cast<std::uint16_t>(r.unsigned_int(v, 65535, "u16"));
}

Manifest decode_manifest(Reader& r, const Node& node) {
  refuse_repeated_field(r, node, kManifestFields);
  Manifest out;
  // This overrides the struct default of 1, so a manifest without `version` decodes as version 0.
  out.version = 0;
  r.record(node, "struct Manifest", kManifestFields, [&](std::size_t i, const Node& v) {
    switch (i) {
      case 0: out.version = decode_version(r, v); break;
      case 1: out.files = decode_files(r, v); break;
    }
  });
  return out;
}

LocalState decode_state(Reader& r, const Node& node) {
  refuse_repeated_field(r, node, kStateFields);
  LocalState out;
  // As with the manifest, a state text without `version` gives 0, while load on a missing file
  // returns version 1.
  out.version = 0;
  r.record(node, "struct LocalState", kStateFields, [&](std::size_t i, const Node& v) {
    switch (i) {
      case 0: out.version = decode_version(r, v); break;
      case 1: out.etag = optional_text(r, v); break;
      case 2: out.synced_at = optional_text(r, v); break;
      case 3: out.last_check = optional_text(r, v); break;
      case 4: out.incoming = r.unsigned_int(v, std::numeric_limits<std::uint64_t>::max(), "u64"); break;
      case 5: out.conflicts = r.unsigned_int(v, std::numeric_limits<std::uint64_t>::max(), "u64"); break;
      case 6: out.files = decode_files(r, v); break;
    }
  });
  return out;
}

template <class T>
std::expected<T, std::string> parse_document(std::string_view text, T (*fn)(Reader&, const Node&)) {
  auto root = text::parse_json(text);
  if (!root) return std::unexpected(std::move(root.error()));
  return text::decode<T>(text::Source::Json, **root, fn);
}

}  // namespace

std::string manifest_text(const Manifest& manifest) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["version"] = manifest.version;
  o["files"] = files_json(manifest.files);
  return text::json_pretty(o);
}

std::string state_text(const LocalState& state) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["version"] = state.version;
  if (state.etag) o["etag"] = *state.etag;
  if (state.synced_at) o["syncedAt"] = *state.synced_at;
  if (state.last_check) o["lastCheck"] = *state.last_check;
  o["incoming"] = state.incoming;
  o["conflicts"] = state.conflicts;
  o["files"] = files_json(state.files);
  return text::json_pretty(o);
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  return parse_document<Manifest>(text, &decode_manifest);
}

std::expected<LocalState, std::string> parse_state(std::string_view text) {
  return parse_document<LocalState>(text, &decode_state);
}

std::expected<LocalState, AppError> LocalState::load(const std::filesystem::path& root) {
  const auto path = root / kStateFileName;
  std::error_code ec;
  // symlink_status does not follow a link, so even a dangling link counts as present and then
  // fails to open below. A missing file, or a status check with no error, yields the default
  // state.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    if (!ec || ec == std::errc::no_such_file_or_directory) return LocalState{};
    return std::unexpected(AppError::io(path, ec));
  }
  std::ifstream in(path, std::ios::binary);
  // errno may be zero after a failed open; EIO is reported then.
  if (!in) return std::unexpected(AppError::io(path, os_error_text(errno ? errno : EIO)));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // A read error and a directory at the path are both reported as EISDIR.
  if (in.bad() || std::filesystem::is_directory(path, ec)) {
    return std::unexpected(AppError::io(path, os_error_text(EISDIR)));
  }
  std::string text = std::move(buffer).str();
  // UTF-8 is checked before parsing, so invalid bytes give an I/O error on the path rather than a
  // JSON error.
  if (!text::is_valid_utf8(text)) return std::unexpected(AppError::io(path, std::string(kInvalidUtf8Stream)));
  auto state = parse_state(text);
  if (!state) return std::unexpected(AppError::with_detail("sync_error", "invalid " + path_text(path), state.error()));
  return std::move(*state);
}

std::expected<void, AppError> LocalState::save(const std::filesystem::path& root) const {
  const auto path = root / kStateFileName;
  // write_atomically returns zero on success and an error number otherwise.
  if (int err = files::write_atomically(path, state_text(*this))) {
    return std::unexpected(AppError::io(path, os_error_text(err)));
  }
  return {};
}

}  // namespace korvane::remote::manifest
