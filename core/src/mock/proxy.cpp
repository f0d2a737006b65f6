/*
 * Builds the URL a mock request is forwarded to, sends it through the HTTP client and turns the
 * reply into header pairs. `target` joins the upstream with either a given remainder or the
 * request path (with the upstream's own path cut from its front), then appends the raw query.
 * `forward` parses the target only for its origin and puts the received path segments and query
 * back byte for byte. It rewrites Host, the connection headers and accept-encoding, and blocks on
 * `fetch`. The reply's header lines are regrouped by name and stripped of connection headers
 * again, and each gets a lower-case name while its original spelling is kept alongside.
 */
#include "mock/proxy.hpp"

#include <algorithm>

#include "http/url.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace korvane::mock::proxy {
namespace {

// Everything before the first '?'; an empty result, as for "?a=1", becomes "/".
std::string_view request_path(std::string_view uri) {
  std::string_view p = uri.substr(0, uri.find('?'));
  return p.empty() ? std::string_view("/") : p;
}

// Callers pass lower-case names; every matching pair is erased, not just the first.
void remove(HeaderPairs& headers, std::string_view lower_name) {
  std::erase_if(headers, [&](const auto& h) { return text::ascii_iequals(h.first, lower_name); });
}

// Path segments of a path text as the URL record holds them, kept byte for byte.
std::vector<std::string> raw_segments(std::string_view path) {
  std::vector<std::string> out;
  // Only one leading slash is dropped, and empty segments stay: "/a//b/" yields "a", "", "b", "",
  // and "/" yields a single "".
  if (path.starts_with('/')) path.remove_prefix(1);
  std::size_t pos = 0;
  while (true) {
    const auto slash = path.find('/', pos);
    out.emplace_back(path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

// Header lines in header-map order: names (without ASCII case) in order of first appearance,
// each name's lines in arrival order; every line keeps its own spelling of the name.
HeaderPairs grouped(const HeaderPairs& lines) {
  // order[i] is a lower-cased name and groups[i] points at its lines inside `lines`, which must
  // stay alive until the copy below. Lines "A:1", "b:2", "a:3" come out as "A:1", "a:3", "b:2".
  std::vector<std::string> order;
  std::vector<std::vector<const std::pair<std::string, std::string>*>> groups;
  for (const auto& line : lines) {
    std::string lower = text::ascii_lowercase(line.first);
    const auto at = std::find(order.begin(), order.end(), lower);
    if (at == order.end()) {
      order.push_back(std::move(lower));
      groups.push_back({&line});
    } else {
      groups[static_cast<std::size_t>(at - order.begin())].push_back(&line);
    }
  }
  HeaderPairs out;
  out.reserve(lines.size());
  for (const auto& group : groups) {
    for (const auto* line : group) out.push_back(*line);
  }
  return out;
}

}  // namespace

std::string target(std::string_view upstream, std::string_view uri, const std::optional<std::string>& remainder) {
  std::string path;
  if (remainder) {
    path = *remainder;
  } else {
    const std::string_view p = request_path(uri);
    std::string upstream_path;
    if (auto parsed = http::url::parse(upstream)) upstream_path = parsed->path_text();
    std::string_view u = upstream_path;
    while (u.ends_with('/')) u.remove_suffix(1);
    // The cut is made only at a segment boundary, so "/v1x" keeps its prefix, and "/v1" exactly
    // becomes "/".
    if (p.starts_with(u) && (p.size() == u.size() || p[u.size()] == '/')) {
      path = p.size() == u.size() ? std::string("/") : std::string(p.substr(u.size()));
    } else {
      path = std::string(p);
    }
  }
  std::string out(upstream);
  out += path;
  if (const auto q = uri.find('?'); q != std::string_view::npos) out += uri.substr(q);
  return out;
}

// Connection values holding any byte other than tab or visible ASCII are ignored. From the rest,
// each comma-separated piece is trimmed and kept only if it is a token. The named headers go
// first, then the fixed hop-by-hop list, which here also takes content-length.
void strip_connection_headers(HeaderPairs& headers) {
  std::vector<std::string> named;
  for (const auto& [name, value] : headers) {
    if (!text::ascii_iequals(name, "connection")) continue;
    if (!std::all_of(value.begin(), value.end(), [](char c) {
          const auto u = static_cast<unsigned char>(c);
          return u == '\t' || (u >= 0x20 && u <= 0x7E);
        })) {
      continue;
    }
    std::size_t pos = 0;
    // Running while pos equals the size lets a trailing comma yield an empty piece, which fails
    // the token test and is dropped.
    while (pos <= value.size()) {
      const auto comma = value.find(',', pos);
      const auto piece = text::trim_white_space(
          std::string_view(value).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
      if (text::ascii_is_token(piece)) named.push_back(text::ascii_lowercase(piece));
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  for (const auto& name : named) remove(headers, name);
  for (const char* name : {"connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "proxy-connection",
                           "te", "trailer", "transfer-encoding", "upgrade", "content-length"}) {
    remove(headers, name);
  }
}

std::expected<Forwarded, http::NetworkFailure> forward(const http::HttpClient& client, std::string_view target_url,
                                                       std::string_view method, const HeaderPairs& headers,
                                                       std::string_view body) {
  http::WireRequest request;
  request.method = std::string(method);
  // The target is parsed for its origin; path and query then go out exactly as received.
  const std::string text(target_url);
  const auto query_at = text.find('?');
  const std::string before_query = text.substr(0, query_at);
  auto parsed = http::url::parse(before_query);
  if (!parsed) {
    // The request still goes to `fetch`, with `unbuildable` set and no URL.
    request.unbuildable = "invalid URL: " + parsed.error();
  } else {
    request.url = std::move(*parsed);
    const auto scheme_end = before_query.find("://");
    const auto path_at = scheme_end == std::string::npos ? std::string::npos : before_query.find('/', scheme_end + 3);
    // Without a slash after the authority, the parsed path stays.
    if (path_at != std::string::npos) request.url.path = raw_segments(std::string_view(before_query).substr(path_at));
    if (query_at != std::string::npos) request.url.query = text.substr(query_at + 1);
  }
  HeaderPairs sent = headers;
  remove(sent, "host");
  strip_connection_headers(sent);
  remove(sent, "accept-encoding");
  // Whatever accept-encoding the client sent is replaced, so the reply arrives without content
  // coding.
  sent.emplace_back("accept-encoding", "identity");
  request.headers = std::move(sent);
  if (!body.empty()) request.body = http::WireBody{{std::string(body)}};

  // A default token is passed, so nothing here can cancel the fetch.
  auto outcome = client.fetch(std::move(request), protocol::CancelToken());
  if (outcome.failure) return std::unexpected(std::move(*outcome.failure));
  // An outcome with neither a failure nor a response is still reported as a failure.
  if (!outcome.response) {
    http::NetworkFailure failure;
    failure.message = "request was not completed";
    return std::unexpected(std::move(failure));
  }
  Forwarded out;
  out.status = outcome.response->status;
  // From the header lines as received, so that names keep their spelling and values their bytes
  // (decoded below) rather than the client's checked form.
  HeaderPairs received = grouped(outcome.received_headers);
  strip_connection_headers(received);
  out.headers.reserve(received.size());
  out.received_names.reserve(received.size());
  // headers[i] and received_names[i] describe the same line; the lower-case copy is made before
  // the name is moved out.
  for (auto& [name, value] : received) {
    out.headers.emplace_back(text::ascii_lowercase(name), text::lossy_utf8(value));
    out.received_names.push_back(std::move(name));
  }
  out.body = std::move(outcome.response->body);
  return out;
}

}  // namespace korvane::mock::proxy
