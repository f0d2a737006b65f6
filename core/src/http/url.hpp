#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The system's one URL parser: WHATWG URL Standard semantics (special schemes, IPv4/IPv6/IDNA
// hosts, default ports, dot segments, percent-encode sets) plus the form-urlencoded serializer.
// Every component of a parsed `Url` is already in its serialised (ASCII, percent-encoded) form.
namespace korvane::http::url {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  // Serialised host: a domain in ASCII (IDNA applied), a dotted IPv4 address, "[v6]", an opaque
  // host of a non-special scheme, or empty (file URLs). Absent when the URL has no authority.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent when missing or equal to the scheme's default
  // Path segments; a URL with an opaque path ("mailto:x") keeps it in `opaque_path` instead.
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool is_special() const;
  // The port that a connection uses: the explicit one, else the scheme's default (0 when none).
  std::uint16_t port_or_default() const;
  // "/a/b" (or the opaque path).
  std::string path_text() const;
  // Path and query as sent in a request line: "/a/b?x=1".
  std::string request_target() const;
  // host[:port], as a Host header carries it.
  std::string authority() const;
  // The scheme, host and port of the URL: two URLs of one origin compare equal.
  std::string origin() const;
  // The WHATWG serialisation ("href"), optionally without the fragment (as a request sends it).
  std::string serialize(bool exclude_fragment = false) const;

  bool operator==(const Url&) const = default;
};

// The fixed error texts of the parser, used as error details across the system.
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kInvalidIdna = "invalid international domain name";
inline constexpr std::string_view kInvalidPort = "invalid port number";
inline constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
inline constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
inline constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
inline constexpr std::string_view kRelativeWithOpaqueBase = "relative URL with a cannot-be-a-base base";

// Parses `input`, resolved against `base` when given (a Location header against the request URL).
// The error is one of the texts above.
std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);
// What `parse` gives: callers that need the URL of a request more than once parse it once.
using Parsed = std::expected<Url, std::string>;
// The same with every step of the standard's state machine; `parse` takes a shortcut for plain
// http(s) URLs (`parse_plain`) and gives exactly what this gives.
std::expected<Url, std::string> parse_whole(std::string_view input, const Url* base = nullptr);
// A plain http(s) URL — lower-case scheme and host, no user, no character any component would
// encode, decode or normalise — read in one pass; none for anything else.
std::optional<Url> parse_plain(std::string_view input);

// application/x-www-form-urlencoded byte serializer: space becomes "+", everything outside
// ASCII alphanumerics and "*-._" is percent-encoded.
std::string form_urlencode(std::string_view text);
// "k=v&k2=v2" with both sides form-urlencoded.
std::string form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);
// Appends form-urlencoded pairs to the URL's query ("&" between existing text and new pairs);
// a query left empty afterwards is removed, so "…?" loses its bare "?".
void append_query_pairs(Url& url, const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace korvane::http::url
