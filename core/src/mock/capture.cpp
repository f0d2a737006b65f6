/*
 * Turns captured mock traffic into text and JSON. capture_body sorts a body into text, truncated
 * text or binary. header_map groups raw headers by lower-case name, and header_pairs makes their
 * values printable. The to_json overloads nest an Exchange into its event, the two sides and their
 * bodies.
 */
#include "mock/capture.hpp"

#include <unordered_map>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace korvane::mock {

std::string_view source_name(Source source) {
  switch (source) {
    case Source::Mock: return "mock";
    case Source::Proxy: return "proxy";
    case Source::Chaos: return "chaos";
    case Source::Error: return "error";
  }
  // Reached only for a value outside the listed enumerators.
  return "error";
}

}  // namespace korvane::mock

namespace korvane::mock::capture {
namespace {

using J = nlohmann::ordered_json;

J optional_text(const std::optional<std::string>& text) { return text ? J(*text) : J(nullptr); }

}  // namespace

ExchangeBody capture_body(std::string_view bytes) {
  ExchangeBody out;
  // Validity is checked on the whole body, so invalid UTF-8 anywhere makes a body binary, whatever
  // its size. Only binary bodies record a length.
  if (!text::is_valid_utf8(bytes)) {
    out.kind = ExchangeBody::Kind::Binary;
    out.length = bytes.size();
    return out;
  }
  if (bytes.size() <= kMaxCapturedBody) {
    out.text = std::string(bytes);
    return out;
  }
  out.kind = ExchangeBody::Kind::Truncated;
  // The kept prefix is as long as text::utf8_cut allows for the limit.
  out.text = std::string(bytes.substr(0, text::utf8_cut(bytes, kMaxCapturedBody)));
  return out;
}

// The index maps each lower-case name to its slot in groups. For example,
// [("Set-Cookie",a),("X",b),("set-cookie",c)] becomes [("set-cookie",a),("set-cookie",c),("x",b)].
HeaderPairs header_map(const HeaderPairs& raw) {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& [name, value] : raw) {
    std::string lower = text::ascii_lowercase(name);
    auto [at, fresh] = index.try_emplace(lower, groups.size());
    if (fresh) groups.emplace_back(std::move(lower), std::vector<std::string>{});
    groups[at->second].second.push_back(value);
  }
  HeaderPairs out;
  out.reserve(raw.size());
  for (auto& [name, values] : groups) {
    for (auto& value : values) out.emplace_back(name, std::move(value));
  }
  return out;
}

HeaderPairs header_pairs(const HeaderPairs& map) {
  HeaderPairs out;
  out.reserve(map.size());
  // Names are copied unchanged; only the values pass through lossy_utf8.
  for (const auto& [name, value] : map) out.emplace_back(name, text::lossy_utf8(value));
  return out;
}

// "value" is a string for text and truncated bodies, and the byte count for binary ones.
J to_json(const ExchangeBody& body) {
  J out = J::object();
  switch (body.kind) {
    case ExchangeBody::Kind::Text:
      out["kind"] = "text";
      out["value"] = body.text;
      break;
    case ExchangeBody::Kind::Truncated:
      out["kind"] = "truncated";
      out["value"] = body.text;
      break;
    case ExchangeBody::Kind::Binary:
      out["kind"] = "binary";
      out["value"] = body.length;
      break;
  }
  return out;
}

J to_json(const Side& side) {
  J headers = J::array();
  // Headers are written as [name, value] arrays so that repeated names survive. received_names is
  // not written.
  for (const auto& [name, value] : side.headers) headers.push_back(J::array({name, value}));
  J out = J::object();
  out["headers"] = std::move(headers);
  out["body"] = to_json(side.body);
  return out;
}

// Absent optional fields become JSON null. ordered_json keeps the keys in this order.
J to_json(const MockEvent& e) {
  J out = J::object();
  out["sessionId"] = e.session_id;
  out["id"] = e.id;
  out["method"] = e.method;
  out["path"] = e.path;
  out["route"] = optional_text(e.route);
  out["requestPath"] = optional_text(e.request_path);
  out["status"] = e.status;
  out["source"] = source_name(e.source);
  out["durationMs"] = e.duration_ms;
  out["recorded"] = e.recorded;
  out["recordError"] = optional_text(e.record_error);
  out["atUnixMs"] = e.at_unix_ms;
  return out;
}

J to_json(const Exchange& x) {
  J out = J::object();
  out["event"] = to_json(x.event);
  out["query"] = optional_text(x.query);
  out["request"] = to_json(x.request);
  out["response"] = to_json(x.response);
  out["upstreamUrl"] = optional_text(x.upstream_url);
  return out;
}

}  // namespace korvane::mock::capture
