/*
 * Implements the argument accessors: the constructor parses the JSON text once and keeps either
 * the tree or the parse error, and each accessor then looks up its key and decodes it with one of
 * the small readers below. Lookup refuses first for a byte payload, then for unreadable text, so
 * every key of such a call gets that same refusal. Only a parsed object yields entries.
 */
#include "args.hpp"

#include <limits>

namespace korvane::desktop {
namespace {

using text::Node;
using text::Reader;

std::string read_text(Reader& r, const Node& n) { return r.text(n); }
// The reader is given 65535 as its upper bound, so the cast to 16 bits never truncates.
std::uint16_t read_port(Reader& r, const Node& n) { return static_cast<std::uint16_t>(r.unsigned_int(n, 65535, "u16")); }
std::uint64_t read_count(Reader& r, const Node& n) {
  return r.unsigned_int(n, std::numeric_limits<std::uint64_t>::max(), "u64");
}
bool read_bool(Reader& r, const Node& n) { return r.boolean(n); }
text::TextMap read_text_map(Reader& r, const Node& n) { return r.text_map(n); }

}  // namespace

Args::Args(std::string_view command, std::string_view json_text) : command_(command) {
  auto root = text::parse_json(json_text, kJsonForm);
  if (root) {
    root_ = std::move(*root);
  } else {
    unreadable_ = std::move(root.error());
  }
}

// The private default constructor leaves no tree and no parse error; bytes_ alone makes every
// lookup refuse.
Args Args::bytes_payload(std::string_view command) {
  Args args;
  args.command_ = std::string(command);
  args.bytes_ = true;
  return args;
}

// For key "port" of command "serve" with reason "x" this gives "invalid args `port` for command
// `serve`: x".
std::string Args::refusal(std::string_view key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

Args::Result<const Node*> Args::lookup(std::string_view key) const {
  if (bytes_) {
    return std::unexpected(refusal(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                            " but the IPC call used a bytes payload"));
  }
  if (unreadable_) return std::unexpected(refusal(key, *unreadable_));
  // Anything but an object holds no keys at all.
  if (!root_ || root_->kind != Node::Kind::Map) return nullptr;
  const Node* found = nullptr;
  // The last occurrence counts, should the parser ever keep a repeated key.
  for (const auto& [k, v] : root_->entries) {
    // The scan does not stop at the first match, so a later entry with the same key replaces an
    // earlier one.
    if (k->text == key) found = v.get();
  }
  return found;
}

Args::Result<std::string> Args::text(std::string_view key) const { return required<std::string>(key, read_text); }

Args::Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  return optional<std::string>(key, read_text);
}

Args::Result<std::uint16_t> Args::port(std::string_view key) const { return required<std::uint16_t>(key, read_port); }

Args::Result<std::uint64_t> Args::count(std::string_view key) const { return required<std::uint64_t>(key, read_count); }

Args::Result<std::optional<std::uint64_t>> Args::optional_count(std::string_view key) const {
  return optional<std::uint64_t>(key, read_count);
}

Args::Result<bool> Args::boolean(std::string_view key) const { return required<bool>(key, read_bool); }

Args::Result<text::TextMap> Args::text_map(std::string_view key) const {
  return required<text::TextMap>(key, read_text_map);
}

}  // namespace korvane::desktop
