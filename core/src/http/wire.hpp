#pragma once
// The wire form of a request: a resolved request turned into the method, URL, lower-case headers
// and body that the engine sends, and the URL check of the cookie commands.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "http/url.hpp"
#include "model/resolve.hpp"

namespace korvane::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request body as the client streams it: bytes and files, in order.
struct WireBody {
  struct File {
    std::filesystem::path path;
    std::optional<std::uint64_t> size;  // none when the size cannot be read
  };
  std::vector<std::variant<std::string, File>> pieces;
  // The total length, when every piece's is known.
  std::optional<std::uint64_t> length() const;
};

// One request as it goes on the wire. Header names are sent in lower case; the client adds host,
// accept ("*/*" unless present; not for a pass-through client), content-length or
// transfer-encoding (a request's own are never sent), and cookies from its jar.
struct WireRequest {
  std::string method{};
  url::Url url{};
  HeaderList headers{};
  std::optional<WireBody> body{};
  // Lower-case names of headers that carry a credential of the request's auth (an API key), dropped
  // like authorization, cookie and proxy-authorization when a redirect leads to another origin.
  std::vector<std::string> credential_headers{};
  // Set when the request cannot be put on the wire (bad URL or header): the send then fails as
  // an exchange with the "invalid request" explanation, without touching the network.
  std::optional<std::string> unbuildable{};
};

// True when one of the request's header names is "content-type" in any ASCII case.
bool has_content_type(const model::ResolvedRequest& request);

// The URL check of the cookie commands: an absolute http or https URL.
std::expected<url::Url, AppError> cookie_url(std::string_view text);

// Turns a resolved request into its wire form (URL, headers, query, auth, body). An AppError is
// a body that cannot be encoded or a file part that cannot be opened.
std::expected<WireRequest, AppError> wire_request(const model::ResolvedRequest& request);
// The same with `parsed`, url::parse of `request.url`, taken in its place.
std::expected<WireRequest, AppError> wire_request(const model::ResolvedRequest& request, url::Parsed parsed);

}  // namespace korvane::http
