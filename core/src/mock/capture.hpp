#pragma once
// Traffic records of the mock server: the summary sent to the page as "mock:event", the full
// exchange kept in the traffic list, and the capture of headers and bodies as recordable text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::mock {

// Who produced an answer.
enum class Source { Mock, Proxy, Chaos, Error };
std::string_view source_name(Source source);

// Header name and value pairs in order; a name may repeat.
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace korvane::mock

namespace korvane::mock::capture {

// Captured bodies are cut at this many bytes of text.
inline constexpr std::size_t kMaxCapturedBody = 1'048'576;

struct ExchangeBody {
  enum class Kind { Text, Truncated, Binary };
  Kind kind = Kind::Text;
  std::string text;          // Text and Truncated
  std::uint64_t length = 0;  // Binary: the body's size in bytes
  bool operator==(const ExchangeBody&) const = default;
};

struct Side {
  HeaderPairs headers;  // lower-case names, as the traffic list shows them
  ExchangeBody body;
  // The names of `headers` as they came from the upstream, one per pair; empty when the names
  // are only known in lower case. Kept for recording, never written out.
  std::vector<std::string> received_names;

  // The name of pair i as received, else as stored.
  const std::string& received_name(std::size_t i) const {
    return received_names.size() == headers.size() ? received_names[i] : headers[i].first;
  }
};

struct MockEvent {
  std::uint64_t session_id = 0;
  std::uint64_t id = 0;
  std::string method;
  std::string path;
  std::optional<std::string> route;
  std::optional<std::string> request_path;
  std::uint16_t status = 0;
  Source source = Source::Mock;
  std::uint64_t duration_ms = 0;
  bool recorded = false;
  std::optional<std::string> record_error;
  std::uint64_t at_unix_ms = 0;
};

struct Exchange {
  MockEvent event;
  std::optional<std::string> query;
  Side request;
  Side response;
  std::optional<std::string> upstream_url;
};

// Valid UTF-8 up to the limit is text; longer is cut at a character boundary; anything else is
// binary with its length.
ExchangeBody capture_body(std::string_view bytes);

// Groups raw header pairs the way a header map holds them: lower-case names in order of first
// appearance, each name's values in arrival order. Values stay bytes.
HeaderPairs header_map(const HeaderPairs& raw);
// A header map's pairs as text (values decoded as UTF-8, invalid bytes replaced).
HeaderPairs header_pairs(const HeaderPairs& map);

nlohmann::ordered_json to_json(const ExchangeBody& body);
nlohmann::ordered_json to_json(const Side& side);
nlohmann::ordered_json to_json(const MockEvent& event);
nlohmann::ordered_json to_json(const Exchange& exchange);

}  // namespace korvane::mock::capture
