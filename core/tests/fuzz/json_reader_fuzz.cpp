// libFuzzer target for the JSON readers. parse_json, quick reader first, gives the reference
// reader's tree or message under both settings. Refusing a repeated key never accepts more than
// keeping the last of it: a text the strict reader accepts reads the same under last-wins, with
// no key repeated anywhere, and a text that repeats no key reads alike under both. The value
// reader agrees with the node reader, and its writer's text reads back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/decode.hpp"
#include "text/json.hpp"
#include "../text/node_difference.hpp"
#include "fuzz_support.hpp"

using namespace korvane::text;
using korvane::fuzz::check;
using korvane::fuzz::holds_infinity;

namespace {

bool same(const Node& a, const Node& b) {
  // A float's text is as written in one reader and as printed in the other.
  if (a.kind != b.kind || (a.kind != Node::Kind::Float && a.text != b.text) || a.boolean != b.boolean || a.int_value != b.int_value ||
      a.uint_value != b.uint_value || a.items.size() != b.items.size() || a.entries.size() != b.entries.size()) {
    return false;
  }
  if (a.float_value != b.float_value) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!same(*a.items[i], *b.items[i])) return false;
  }
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    if (!same(*a.entries[i].first, *b.entries[i].first) || !same(*a.entries[i].second, *b.entries[i].second)) {
      return false;
    }
  }
  return true;
}

bool repeats_a_key(const Node& n) {
  if (n.key_repeated) return true;
  for (const auto& item : n.items) {
    if (repeats_a_key(*item)) return true;
  }
  for (const auto& [k, v] : n.entries) {
    if (repeats_a_key(*v)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const JsonOptions options : {JsonOptions{}, JsonOptions{.duplicate_key_is_error = true}}) {
    const auto got = parse_json(input, options);
    const auto want = parse_json_reference(input, options);
    check(got.has_value() == want.has_value());
    if (want) check(korvane::testing::node_difference(**got, **want).empty());
    else check(got.error() == want.error());
  }
  const auto strict = parse_json(input, JsonOptions{.duplicate_key_is_error = true});
  const auto lenient = parse_json(input);
  if (strict) {
    check(lenient.has_value());
    check(same(**strict, **lenient));
    check(!repeats_a_key(**lenient));
  }
  if (lenient && !repeats_a_key(**lenient)) check(strict.has_value());

  const auto value = read_json(input, kMaxJsonDepth);
  check(value.has_value() == lenient.has_value());
  if (!value) {
    // Both readers give the same reason for refusing nesting.
    check((value.error() == kJsonTooDeep) == (lenient.error() == kJsonTooDeep));
    return 0;
  }
  // The writer is the library's, byte for byte, and what it writes reads back unchanged.
  const std::string written = json_compact(*value);
  check(written == value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  const auto again = read_json(written, kMaxJsonDepth);
  check(again.has_value());
  if (!holds_infinity(*value)) check(*again == *value);
  const auto node = json_node(*value);
  check(node.has_value() && same(**node, **lenient));
  return 0;
}
