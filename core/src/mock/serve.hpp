#pragma once
// Answering one mock request from the snapshot: which example, rendered how; the Host rule;
// error replies; the response as sent.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mock/capture.hpp"
#include "mock/config.hpp"
#include "mock/fake.hpp"
#include "mock/route.hpp"
#include "vars/secrets.hpp"

namespace korvane::mock::server {

// The request as the handler sees it: the method as received, the raw target, and the header
// map (lower-case names, see capture::header_map).
struct RequestHead {
  std::string method;
  std::string target;
  HeaderPairs headers;

  // The target's path without query; "/" when empty.
  std::string_view path() const;
  // The text after the first "?", none without one.
  std::optional<std::string_view> query() const;
};

// The answer in the making.
struct Reply {
  HeaderPairs headers;
  // A forwarded reply's header names as the upstream spelled them, one per pair of `headers`;
  // empty for replies made here.
  std::vector<std::string> received_names;
  std::string body;
  std::optional<std::string> route;
  std::optional<std::string> request_path;
  std::optional<std::string> upstream_url;
  std::uint16_t status = 200;
  Source source = Source::Mock;
};

// One "content-type: application/json" header and the compact body {"code":…,"message":…}.
Reply error_reply(std::uint16_t status, std::string_view code, std::string_view message, Source source);

// The Host rule: none, localhost, a name under localhost, or an IP address.
bool host_allowed(const HeaderPairs& headers);

// Query parameters as a form would send them: "+" is a space, escapes decoded, last value wins.
std::map<std::string, std::string> decode_query(std::string_view query);

// Chooses an example of `route` by its conditions and renders it.
Reply serve_example(const Config& config, const RequestHead& request, const route::Route& route,
                    const route::PathParams& params, const vars::secrets::SecretStore& secrets,
                    fake::Random& random);

// The response as it goes on the wire; a reply that cannot be sent (status outside 100 to 999,
// an invalid header) becomes 500 {"code":"mock_error","message":"cannot build response"}.
struct WireResponse {
  std::uint16_t status = 500;
  HeaderPairs headers;
  std::string body;
};
WireResponse build_response(const Reply& reply);

// Milliseconds since 1970-01-01 UTC; 0 for a clock set before that.
std::uint64_t now_unix_ms();

}  // namespace korvane::mock::server
