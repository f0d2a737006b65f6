/*
 * Reads and writes the metadata of collection.yaml. decode_meta walks a parsed node through
 * Reader::record with a field table and hands variables, auth and script to the environment and
 * request decoders. encode_meta builds a Value tree that write_yaml or to_json turn into text.
 * YAML and JSON share the same decode and encode paths. Mock rules have their own decoder, in
 * which latency may take two shapes.
 */
#include "model/collection.hpp"

#include "text/decode.hpp"
#include "text/yaml.hpp"

namespace korvane::model::collection {

using text::Field;
using text::Node;
using text::Reader;
using text::Value;

namespace {

// The record callback gets a field's position in these tables, so decode_meta's switch and
// decode_mock's branches depend on this order.
constexpr Field kMetaFields[] = {{"name", true}, {"notes"},       {"variables"}, {"auth"},
                                 {"mock"},       {"openapi_url"}, {"script"}};
constexpr Field kMockFields[] = {{"latency_ms"}, {"chaos"}, {"upstream"}};

// A whole number of milliseconds: an unsigned 64-bit integer, nothing else.
std::optional<std::uint64_t> milliseconds(const Node& n) {
  // Negative integers, floats such as 1.0, and strings give no value.
  if (n.kind == Node::Kind::Int && n.int_value >= 0) return static_cast<std::uint64_t>(n.int_value);
  if (n.kind == Node::Kind::UInt) return n.uint_value;
  return std::nullopt;
}

// Told apart by shape: an integer, or a mapping holding `min` and `max` once each.
Latency decode_latency(Reader& r, const Node& n) {
  const auto no_match = [&]() { r.fail(n, "data did not match any variant of untagged enum Latency"); };
  // 25 gives Fixed{25}, and {min: 10, max: 50} gives Range{10, 50}. {min: 10}, a float, or a
  // sequence fail with the same message.
  if (auto fixed = milliseconds(n)) return Latency{Latency::Fixed{*fixed}};
  if (n.kind != Node::Kind::Map) no_match();
  std::optional<std::uint64_t> min, max;
  for (const auto& [key, value] : n.entries) {
    // A non-scalar key fails outright.
    if (!key->is_scalar()) no_match();
    // Outside YAML only string keys are compared; other scalar keys are skipped like unknown
    // names.
    if (!r.yaml() && !key->is_string()) continue;
    std::optional<std::uint64_t>* slot = key->text == "min" ? &min : key->text == "max" ? &max : nullptr;
    if (!slot) continue;
    // A second min or max fails, and so does a value that is not whole milliseconds.
    if (*slot) no_match();
    *slot = milliseconds(*value);
    if (!*slot) no_match();
  }
  if (!min || !max) no_match();
  return Latency{Latency::Range{*min, *max}};
}

MockRules decode_mock(Reader& r, const Node& n) {
  MockRules out;
  r.record(n, "struct MockRules", kMockFields, [&](std::size_t f, const Node& v) {
    // An explicit null clears the field, the same as leaving it out.
    if (r.is_null(v)) {
      if (f == 0) out.latency_ms.reset();
      else if (f == 1) out.chaos.reset();
      else out.upstream.reset();
      return;
    }
    // chaos must be an unsigned integer of at most 255.
    if (f == 0) out.latency_ms = decode_latency(r, v);
    else if (f == 1) out.chaos = static_cast<std::uint8_t>(r.unsigned_int(v, 255, "u8"));
    else out.upstream = r.text(v);
  });
  return out;
}

// Unset fields are left out. A fixed latency is written as a bare integer and a range as {min,
// max}, the two shapes decode_latency accepts.
Value encode_mock(const MockRules& mock) {
  Value out = Value::map();
  if (mock.latency_ms) {
    if (const auto* fixed = std::get_if<Latency::Fixed>(&mock.latency_ms->form)) {
      out.add("latency_ms", Value::of_uint(fixed->ms));
    } else {
      const auto& range = std::get<Latency::Range>(mock.latency_ms->form);
      Value v = Value::map();
      v.add("min", Value::of_uint(range.min));
      v.add("max", Value::of_uint(range.max));
      out.add("latency_ms", std::move(v));
    }
  }
  if (mock.chaos) out.add("chaos", Value::of_int(*mock.chaos));
  if (mock.upstream) out.add("upstream", Value::of_string(*mock.upstream));
  return out;
}

}  // namespace

// The case numbers are positions in kMetaFields; the default branch is "script".
CollectionMeta decode_meta(Reader& r, const Node& n) {
  CollectionMeta out;
  r.record(n, "struct CollectionMeta", kMetaFields, [&](std::size_t f, const Node& v) {
    switch (f) {
      case 0: out.name = r.text(v); break;
      case 1: out.notes = r.text(v); break;
      case 2: out.variables = environment::decode_variables(r, v); break;
      case 3: out.auth = request::decode_optional_auth(r, v); break;
      case 4: out.mock = decode_mock(r, v); break;
      case 5:
        if (r.is_null(v)) out.openapi_url.reset();
        else out.openapi_url = r.text(v);
        break;
      default: out.script = request::decode_script(r, v); break;
    }
  });
  return out;
}

// name, variables and auth are always written, with auth as null when absent. notes, mock,
// openapi_url and script appear only when set or non-empty.
Value encode_meta(const CollectionMeta& meta) {
  Value out = Value::map();
  out.add("name", Value::of_string(meta.name));
  if (!meta.notes.empty()) out.add("notes", Value::of_string(meta.notes));
  out.add("variables", environment::encode_variables(meta.variables));
  out.add("auth", meta.auth ? request::encode_auth(*meta.auth) : Value::null());
  if (!meta.mock.is_empty()) out.add("mock", encode_mock(meta.mock));
  if (meta.openapi_url) out.add("openapi_url", Value::of_string(*meta.openapi_url));
  if (!meta.script.is_empty()) out.add("script", request::encode_script(meta.script));
  return out;
}

std::expected<CollectionMeta, std::string> read_meta_yaml(std::string_view yaml) {
  return text::decode_yaml<CollectionMeta>(yaml, decode_meta, true);
}

std::string write_meta_yaml(const CollectionMeta& meta) { return text::write_yaml(encode_meta(meta)); }

std::expected<CollectionMeta, std::string> read_meta_json(const nlohmann::json& json) {
  return text::decode_json<CollectionMeta>(json, decode_meta);
}

nlohmann::ordered_json meta_to_json(const CollectionMeta& meta) { return text::to_json(encode_meta(meta)); }

}  // namespace korvane::model::collection
