#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests, with optional TLS, plus a throwaway PKI made with
// the `openssl` program. Usage:
//
//   korvane::testing::HttpServer server([](const korvane::testing::ReceivedRequest& r) {
//     return korvane::testing::Reply{.status = 200, .body = r.body};
//   });
//   send_to(server.url("/echo"));               // "http://127.0.0.1:<port>/echo"
//   EXPECT_EQ(server.requests().at(0).method, "POST");
//
// The server listens on a free port (bound to port 0), keeps connections alive, runs the handler
// on one thread per connection (so the handler must be thread-safe) and stops in its destructor,
// closing every connection. HTTPS: pass `TlsFiles` (see `TestPki`); with `client_ca` set the
// server requires a client certificate issued by that CA.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ReceivedRequest {
  std::string method;
  std::string target;   // request target as sent: "/p?q" or, through a proxy, absolute
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // in order, names as sent
  std::string body;     // de-chunked
  std::string head;     // the request line and header lines exactly as received
  int connection = 0;   // number (1-based) of the TCP connection that carried the request

  // The first value of a header, name compared without ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  // How many times a header occurs, name compared without ASCII case.
  std::size_t count(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string reason{};  // empty: the standard phrase (or "Status")
  HeaderList headers{};  // a Content-Length is added unless given (or the status forbids a body)
  std::string body{};
  std::optional<std::string> raw{};   // written verbatim instead of status, headers and body
  std::chrono::milliseconds delay{0}; // waited before answering
  bool close = false;                 // close the connection after the reply
  // With TLS: end the connection after the reply by closing TCP alone, without close_notify.
  bool drop_without_close_notify = false;
};

using Handler = std::function<Reply(const ReceivedRequest&)>;

struct TlsFiles {
  std::filesystem::path certificate;  // PEM chain of the server
  std::filesystem::path private_key;  // PEM key of the server
  std::optional<std::filesystem::path> client_ca;  // set: a client certificate is required
};

class HttpServer {
 public:
  explicit HttpServer(Handler handler);
  HttpServer(Handler handler, TlsFiles tls);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port><path>" ("https://…" with TLS).
  std::string url(std::string_view path = "/") const;
  // Every request received so far, in arrival order.
  std::vector<ReceivedRequest> requests() const;
  // Number of TCP connections accepted so far.
  int connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A server on 127.0.0.1 that keeps the exact bytes each connection brings: it reads until the
// client has been silent for `quiet`, then writes `reply` and closes the connection. For checking
// what goes on the wire when a parsing server would hide it (two Content-Length lines, a header
// line injected into a body). Connections are served one after another.
class RawServer {
 public:
  explicit RawServer(std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                     std::chrono::milliseconds quiet = std::chrono::milliseconds(200));
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  // "http://127.0.0.1:<port><path>".
  std::string url(std::string_view path = "/") const;
  // The bytes received on each connection, in the order the connections were accepted.
  std::vector<std::string> received() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 on which nothing listens (bound and released at once).
std::uint16_t unused_port();

// A certificate authority, a server certificate for 127.0.0.1 and localhost issued by it, a client
// certificate issued by it, and a second, unrelated authority with its own client certificate.
// Files are written (PEM) into `dir`, which must exist.
struct TestPki {
  explicit TestPki(const std::filesystem::path& dir);

  std::filesystem::path ca_certificate;
  std::filesystem::path server_certificate, server_key;
  std::filesystem::path client_certificate, client_key;
  std::filesystem::path other_ca_certificate;
  std::filesystem::path other_client_certificate, other_client_key;

  TlsFiles server(bool require_client_certificate = false) const;
};

}  // namespace korvane::testing
