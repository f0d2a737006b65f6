#pragma once
// The system's HTTP engine on libcurl. Every engine keeps one connection pool (a curl share of
// connections, DNS and TLS sessions), so sequential sends reuse their connection. Redirects are
// followed here, hop by hop, so that the cookie jar sees every request and every response.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "http/classify.hpp"
#include "http/cookie_jar.hpp"
#include "http/url.hpp"
#include "http/wire.hpp"
#include "model/resolve.hpp"
#include "protocol.hpp"
// Declared here before they had headers of their own; kept for the includers of old.
#include "http/download.hpp"

namespace korvane::http {

struct ClientIdentity {
  std::filesystem::path certificate;  // PEM certificate (chain)
  std::filesystem::path private_key;  // PEM private key
  bool operator==(const ClientIdentity&) const = default;
};

struct ClientBuilder;
class HttpClient;

// The settings of one HTTP client; an empty configuration is the default one.
struct HttpConfig {
  std::optional<std::string> proxy{};                   // used for every scheme
  std::optional<std::filesystem::path> identity_pem{};  // certificate chain and key in one file
  std::optional<ClientIdentity> identity{};             // or in two files (never both)
  std::optional<std::filesystem::path> root_ca{};       // extra trusted roots
  std::optional<std::chrono::milliseconds> timeout{};   // total per request; 30 s when absent

  // Reads and checks the files and the proxy; the common first step of every client.
  std::expected<ClientBuilder, AppError> client_builder() const;
  // A bare client: no redirects followed, no cookies (the mock server's pass-through).
  std::expected<HttpClient, AppError> proxy_client() const;

  bool operator==(const HttpConfig&) const = default;
};

// The settings `client_builder` produced, before the client exists.
struct ClientBuilder {
  struct Tls;  // parsed extra roots and client identity (OpenSSL objects)

  std::chrono::milliseconds timeout{30000};
  std::optional<std::string> proxy;  // normalised proxy URL; none: the system/environment proxy
  std::shared_ptr<const Tls> tls;
  bool follow_redirects = true;
  // Adds "accept: */*" to a request without one; a pass-through client sends what it was given.
  bool default_accept = true;
  std::shared_ptr<CookieJar> jar;  // the cookie store; none keeps no cookies

  std::expected<HttpClient, AppError> build() const;
};

// A built client: cheap to copy, and copies share one connection pool. Safe on any thread.
class HttpClient {
 public:
  // Runs the exchange (and the redirects it is allowed to follow). A failure before a response
  // head arrived gives a response with status 0 and the explanation; a failure while reading the
  // body gives "cannot read response body of '{name}'".
  std::expected<protocol::HttpResponse, AppError> execute(WireRequest request, std::string_view name,
                                                          const protocol::CancelToken& cancel) const;
  // The same, without turning failures into texts: the text download reports the client's own
  // error text (`NetworkFailure::message`) where a send shows the explanation.
  struct Outcome {
    std::optional<protocol::HttpResponse> response;
    std::optional<NetworkFailure> failure;
    bool body_failed = false;  // the failure came while reading a response body
    bool cancelled = false;
    // The response's header lines as they came: names spelled as the server sent them, values
    // as bytes (folded lines joined), in wire order. `response->headers` is the grouped,
    // lower-case form.
    HeaderList received_headers;
  };
  Outcome fetch(WireRequest request, const protocol::CancelToken& cancel) const;

  struct State;

 private:
  friend struct ClientBuilder;
  friend class HttpProtocol;
  // The same, the time limit and the durations counted from `start` (a caller's earlier clock
  // reading: the clock is read as seldom as it can be).
  using Started = std::chrono::steady_clock::time_point;
  std::expected<protocol::HttpResponse, AppError> execute_from(WireRequest request, std::string_view name,
                                                               const protocol::CancelToken& cancel,
                                                               Started start) const;
  Outcome fetch_from(WireRequest request, const protocol::CancelToken& cancel, Started start) const;
  std::shared_ptr<State> state_;
};

// The HTTP engine: a client and the cookie jar installed in it. Copies share both.
class HttpProtocol : public protocol::Protocol {
 public:
  // A new engine with a new, empty jar.
  static std::expected<HttpProtocol, AppError> new_(const HttpConfig& config);
  // A new engine sharing `other`'s jar.
  static std::expected<HttpProtocol, AppError> with_shared_cookies(const HttpConfig& config,
                                                                   const HttpProtocol& other);
  static std::expected<HttpProtocol, AppError> build(const HttpConfig& config, std::shared_ptr<CookieJar> jar);

  std::expected<protocol::HttpResponse, AppError> send(
      const model::ResolvedRequest& request,
      const protocol::CancelToken& cancel = protocol::CancelToken()) const override;
  // The same for a caller that has parsed the request's URL already: `url` is url::parse of
  // `request.url`, which is not read again.
  std::expected<protocol::HttpResponse, AppError> send(
      const model::ResolvedRequest& request, url::Parsed url,
      const protocol::CancelToken& cancel = protocol::CancelToken()) const;

  const HttpClient& client() const { return client_; }
  const std::shared_ptr<CookieJar>& cookies() const { return cookies_; }

  // The cookie commands' operations on the jar.
  std::expected<std::vector<CookieRecord>, AppError> cookies_for(std::string_view url) const;
  std::expected<void, AppError> set_cookie(std::string_view url, std::string_view name, std::string_view value,
                                           std::string_view path, bool secure, bool http_only) const;
  std::expected<void, AppError> delete_cookie(std::string_view domain, std::string_view path,
                                              std::string_view name) const;
  std::expected<void, AppError> clear_cookies_for(std::string_view url) const;

 private:
  std::expected<protocol::HttpResponse, AppError> send_from(const model::ResolvedRequest& request, url::Parsed url,
                                                            const protocol::CancelToken& cancel,
                                                            HttpClient::Started start) const;
  HttpProtocol(HttpClient client, std::shared_ptr<CookieJar> cookies)
      : client_(std::move(client)), cookies_(std::move(cookies)) {}
  HttpClient client_;
  std::shared_ptr<CookieJar> cookies_;
};

}  // namespace korvane::http
