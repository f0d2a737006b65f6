#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_form.hpp"
#include "text/decode.hpp"

namespace korvane::desktop {

// The named arguments of one command invocation, decoded one by one in the command's declared
// order. Every accessor answers the value, or the bridge's plain-text refusal for that key:
//   invalid args `{key}` for command `{command}`: {reason}
// A key the command does not ask for is never looked at.
class Args {
 public:
  // The arguments as a JSON object text.
  Args(std::string_view command, std::string_view json_text);
  // The page sent a raw byte payload instead of an object; no command accepts one.
  static Args bytes_payload(std::string_view command);

  template <class T>
  using Result = std::expected<T, std::string>;
  template <class T>
  using Decoder = T (*)(text::Reader&, const text::Node&);

  Result<std::string> text(std::string_view key) const;
  // Absent or null: none.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // A JSON integer from 0 to 65535.
  Result<std::uint16_t> port(std::string_view key) const;
  // A JSON integer from 0 to 2^64-1.
  Result<std::uint64_t> count(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_count(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  // An object of name to text.
  Result<text::TextMap> text_map(std::string_view key) const;

  // A value read by its own reader (a record, a map of records, an enumeration).
  template <class T>
  Result<T> required(std::string_view key, Decoder<T> decode) const {
    auto node = lookup(key);
    if (!node) return std::unexpected(std::move(node.error()));
    if (!*node) return std::unexpected(refusal(key, "command " + command_ + " missing required key " + std::string(key)));
    return decoded(key, **node, decode);
  }
  // Absent or null: none.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key, Decoder<T> decode) const {
    auto node = lookup(key);
    if (!node) return std::unexpected(std::move(node.error()));
    if (!*node || (*node)->kind == text::Node::Kind::Null) return std::optional<T>();
    auto value = decoded(key, **node, decode);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
  }

 private:
  Args() = default;
  // The node under `key` (null pointer when absent), or the refusal when no key can be read.
  Result<const text::Node*> lookup(std::string_view key) const;
  std::string refusal(std::string_view key, const std::string& reason) const;
  template <class T>
  Result<T> decoded(std::string_view key, const text::Node& node, Decoder<T> decode) const {
    auto value = text::decode<T>(text::Source::Json, node, decode, kJsonForm);
    if (!value) return std::unexpected(refusal(key, value.error()));
    return value;
  }

  std::string command_;
  bool bytes_ = false;
  std::optional<std::string> unreadable_;  // the text did not parse as JSON
  text::NodePtr root_;
};

// A list of records read element by element with `F`.
template <class T, T (*F)(text::Reader&, const text::Node&)>
std::vector<T> decode_list(text::Reader& reader, const text::Node& node) {
  std::vector<T> out;
  reader.list(node, [&](const text::Node& item) { out.push_back(F(reader, item)); });
  return out;
}

// A record whose bridge form refuses a key given twice in its object.
template <class T, T (*F)(text::Reader&, const text::Node&)>
T decode_unrepeated(text::Reader& reader, const text::Node& node) {
  if (node.key_repeated) reader.fail(node, "duplicate field `" + node.repeated_key + "`");
  return F(reader, node);
}

}  // namespace korvane::desktop
