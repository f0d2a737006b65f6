#pragma once
// Forwarding a mock request to the real API.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/classify.hpp"
#include "http/engine.hpp"
#include "mock/capture.hpp"

namespace korvane::mock::proxy {

// The URL a request goes to: the upstream, then the remainder (or the request path with the
// upstream's own path removed from its front), then "?" and the raw query when the URI has one.
std::string target(std::string_view upstream, std::string_view uri, const std::optional<std::string>& remainder);

// Removes the headers named by "connection" and the hop-by-hop headers from a header map
// (names compared without ASCII case).
void strip_connection_headers(HeaderPairs& headers);

struct Forwarded {
  std::uint16_t status = 0;
  // Text pairs in header-map order (lower-case names, each name's values in order), connection
  // headers removed.
  HeaderPairs headers;
  // The name of each pair of `headers` as the upstream spelled it; recorded examples keep these.
  std::vector<std::string> received_names;
  std::string body;
};

// Sends the request unchanged but for Host, the connection headers and "accept-encoding:
// identity"; the body only when not empty. Redirects come back as answers. `headers` is the
// request's header map. Blocks the calling thread.
std::expected<Forwarded, http::NetworkFailure> forward(const http::HttpClient& client, std::string_view target_url,
                                                       std::string_view method, const HeaderPairs& headers,
                                                       std::string_view body);

}  // namespace korvane::mock::proxy
