/*
 * Runs loopback servers for tests. HttpServer::Impl binds port 0, and an acceptor thread polls the
 * listener every 50 ms and starts one worker thread per connection. Each worker reads requests,
 * records them under the mutex, asks the handler and writes the serialized reply. The mutex guards
 * received, workers, open_fds and accepted, which the accessors copy out. stop sets stopping,
 * joins the acceptor, shuts down the sockets still open so blocked workers wake, then joins them.
 * RawServer handles connections one by one on its acceptor thread, and TestPki runs the openssl
 * program to write keys and certificates.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <list>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace korvane::testing {
namespace {

// Strings of different length never match; case folding is per byte through tolower on unsigned
// char.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Any code not listed gets the phrase "Status", e.g. 418 gives "HTTP/1.1 418 Status".
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// One accepted connection, plain or TLS.
struct Connection {
  // -1 means no socket; the destructor frees ssl before closing the descriptor under it.
  int fd = -1;
  // Null for plain connections; fill and write pick SSL_read/SSL_write or recv/send on it.
  SSL* ssl = nullptr;
  // Bytes read but not yet consumed by line or take; a pipelined second request stays here for the
  // next read_request.
  std::string buffered;

  ~Connection() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
  // Reads more bytes into `buffered`; false at end of stream or error.
  bool fill() {
    char chunk[16384];
    // At most 16384 bytes per call; 0 or a negative result (peer closed, TLS error) ends the
    // stream for line and take.
    long n = ssl ? SSL_read(ssl, chunk, sizeof chunk) : ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffered.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  bool write(std::string_view data) {
    while (!data.empty()) {
      // Handles partial writes by dropping the bytes already sent and looping; MSG_NOSIGNAL keeps
      // plain sends from raising SIGPIPE.
      long n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                   : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Takes exactly `n` bytes from the stream.
  std::optional<std::string> take(std::size_t n) {
    // Bytes past n stay buffered; if the stream ends first, the partial data is kept but nullopt
    // is returned.
    while (buffered.size() < n)
      if (!fill()) return std::nullopt;
    std::string out = buffered.substr(0, n);
    buffered.erase(0, n);
    return out;
  }
  std::optional<std::string> line() {
    for (;;) {
      // Only CRLF ends a line, so a bare LF stays inside it; the CRLF is stripped from the result
      // and consumed from the buffer.
      auto end = buffered.find("\r\n");
      if (end != std::string::npos) {
        std::string out = buffered.substr(0, end);
        buffered.erase(0, end + 2);
        return out;
      }
      if (!fill()) return std::nullopt;
    }
  }
};

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  // Returns the first match in header order; count exposes duplicates that this hides.
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::size_t ReceivedRequest::count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) ++n;
  return n;
}

struct HttpServer::Impl {
  Handler handler;
  SSL_CTX* ctx = nullptr;
  // Set, with ctx, by the TLS constructor before start, so workers read them without the lock.
  bool tls = false;
  int listener = -1;
  std::uint16_t port = 0;
  // Polled by the acceptor, workers, wait and linger_close, so each ends within its own poll or
  // sleep interval after stop begins.
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<ReceivedRequest> received;
  // Only the acceptor appends; stop joins them all.
  std::list<std::thread> workers;
  // Sockets of live workers; forget removes one as its worker ends, and stop shuts down those
  // still listed.
  std::vector<int> open_fds;
  int accepted = 0;

  void start() {
    // Port 0 lets the kernel choose a free port, which getsockname then reads back into port.
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0)
      throw std::runtime_error("test server cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    // The thread captures this; stop joins it before Impl goes away.
    acceptor = std::thread([this] { accept_loop(); });
  }

  void accept_loop() {
    while (!stopping) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The lock orders this against forget and connections(); the number is fixed before the
      // worker starts, so the first connection is 1.
      std::lock_guard lock(mutex);
      int number = ++accepted;
      open_fds.push_back(fd);
      workers.emplace_back([this, fd, number] { serve(fd, number); });
    }
  }

  // Sleeps in 5 ms steps so a reply delay is cut short once stop begins; false then makes the
  // worker end without answering.
  bool wait(std::chrono::milliseconds delay) {
    auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
      if (stopping) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping;
  }

  void serve(int fd, int number) {
    // OpenSSL writes with write(): a client that hangs up early must give this thread EPIPE, not
    // end the test process with SIGPIPE (the signal is then thread-directed and stays blocked here).
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    Connection conn;
    conn.fd = fd;
    if (tls) {
      // The handshake runs on the worker thread, so a slow or failing handshake holds up only this
      // connection.
      conn.ssl = SSL_new(ctx);
      SSL_set_fd(conn.ssl, fd);
      if (SSL_accept(conn.ssl) != 1) {
        // On a failed handshake (e.g. no client certificate when one is required) the thread's
        // OpenSSL error queue is emptied, then linger_close lets the client read the alert.
        ERR_clear_error();
        linger_close(fd);
        forget(fd);
        return;
      }
    }
    // Stays true when the loop ends by a read failure or stop; only a drop_without_close_notify
    // reply makes it false.
    bool close_notify = true;
    while (!stopping) {
      auto request = read_request(conn, number);
      if (!request) break;
      {
        std::lock_guard lock(mutex);
        // Recorded before the handler runs, so requests() shows it even while the reply is
        // delayed.
        received.push_back(*request);
      }
      Reply reply = handler(*request);
      if (reply.delay.count() > 0 && !wait(reply.delay)) break;
      if (!conn.write(serialize(reply, request->method))) break;
      close_notify = !reply.drop_without_close_notify;
      // close, raw and drop end the connection; otherwise the loop reads the next request on it
      // (keep-alive).
      if (reply.close || reply.raw || reply.drop_without_close_notify) break;
    }
    // Without close_notify, the Connection destructor just closes TCP.
    if (conn.ssl && close_notify) SSL_shutdown(conn.ssl);
    // Removed from open_fds before conn's destructor closes the descriptor, so stop never shuts
    // down a number the system has already reused.
    forget(fd);
  }

  // Like a real server, lets the peer read the alert already sent: closing with its request still
  // unread would reset the connection and the alert would be lost.
  void linger_close(int fd) {
    ::shutdown(fd, SHUT_WR);
    // Drains incoming bytes for at most 500 ms in 20 ms polls, ending early at end of stream or
    // when stop begins.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    char sink[4096];
    while (!stopping && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
    }
  }

  void forget(int fd) {
    std::lock_guard lock(mutex);
    std::erase(open_fds, fd);
  }

  // The request line splits at its first and last space, so "GET /a b HTTP/1.1" gives target "/a
  // b"; a line with one space or none is rejected.
  static std::optional<ReceivedRequest> read_request(Connection& conn, int number) {
    ReceivedRequest r;
    r.connection = number;
    auto first = conn.line();
    if (!first) return std::nullopt;
    // head rebuilds the raw text with each CRLF restored, including the blank line that ends it.
    r.head = *first + "\r\n";
    auto sp1 = first->find(' ');
    auto sp2 = first->rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return std::nullopt;
    r.method = first->substr(0, sp1);
    r.target = first->substr(sp1 + 1, sp2 - sp1 - 1);
    r.version = first->substr(sp2 + 1);
    for (;;) {
      auto line = conn.line();
      if (!line) return std::nullopt;
      r.head += *line + "\r\n";
      if (line->empty()) break;
      auto colon = line->find(':');
      // A line without a colon stays in head but is left out of headers.
      if (colon == std::string::npos) continue;
      std::string value = line->substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      r.headers.emplace_back(line->substr(0, colon), value);
    }
    // The interim 100 Continue goes out before the body is read, so a client that waits for it
    // then sends the body; it is not recorded anywhere.
    if (auto expect = r.header("expect"); expect && iequals(*expect, "100-continue"))
      conn.write("HTTP/1.1 100 Continue\r\n\r\n");
    // Chunked framing wins when both Transfer-Encoding and Content-Length are present.
    if (auto te = r.header("transfer-encoding"); te && iequals(*te, "chunked")) {
      for (;;) {
        auto size_line = conn.line();
        if (!size_line) return std::nullopt;
        // stoul stops at the first non-hex character, so a chunk extension is ignored: "1a;x=y"
        // gives 26.
        std::size_t size = std::stoul(*size_line, nullptr, 16);
        if (size == 0) {
          // Trailer lines are read and discarded up to the blank line.
          while (auto trailer = conn.line())
            if (trailer->empty()) break;
          break;
        }
        // size + 2 also consumes the CRLF after the chunk data, which substr then drops.
        auto data = conn.take(size + 2);
        if (!data) return std::nullopt;
        r.body += data->substr(0, size);
      }
    } else if (auto length = r.header("content-length")) {
      // With neither header the body stays empty.
      auto data = conn.take(std::stoul(*length));
      if (!data) return std::nullopt;
      r.body = *data;
    }
    return r;
  }

  static std::string serialize(const Reply& reply, const std::string& method) {
    // A raw reply skips everything below, including the HEAD and bodiless rules.
    if (reply.raw) return *reply.raw;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                      (reply.reason.empty() ? std::string(reason_phrase(reply.status)) : reply.reason) + "\r\n";
    bool has_length = false;
    for (const auto& [k, v] : reply.headers) {
      out += k + ": " + v + "\r\n";
      // A handler-given Content-Length or Transfer-Encoding suppresses the automatic one, and the
      // body is then written as given.
      if (iequals(k, "content-length") || iequals(k, "transfer-encoding")) has_length = true;
    }
    // 1xx, 204 and 304 get no Content-Length and no body, even when reply.body is set.
    bool bodiless = reply.status == 204 || reply.status == 304 || reply.status < 200;
    // E.g. body "hello" adds "Content-Length: 5".
    if (!has_length && !bodiless) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (reply.close) out += "Connection: close\r\n";
    out += "\r\n";
    // For HEAD the Content-Length of the body is still sent, but the body itself is not.
    if (method != "HEAD" && !bodiless) out += reply.body;
    return out;
  }

  void stop() {
    // Joining the acceptor first means no worker is added afterwards; SHUT_RDWR then wakes workers
    // blocked in recv or SSL_read so they can be joined.
    stopping = true;
    if (acceptor.joinable()) acceptor.join();
    {
      std::lock_guard lock(mutex);
      for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    // Workers are only added by the acceptor, which has ended.
    for (auto& t : workers) t.join();
    if (listener >= 0) ::close(listener);
    // Freed last, after every worker has freed its SSL object.
    if (ctx) SSL_CTX_free(ctx);
  }
};

HttpServer::HttpServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  // If start throws, no thread is running and impl_ frees Impl.
  impl_->start();
}

HttpServer::HttpServer(Handler handler, TlsFiles tls) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->tls = true;
  // The context is fully configured before start, since workers create their SSL objects from it.
  impl_->ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(impl_->ctx, tls.certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(impl_->ctx, tls.private_key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("test server cannot load its certificate");
  // The CA both verifies client certificates and is advertised in the certificate request;
  // FAIL_IF_NO_PEER_CERT makes the handshake fail when the client sends none.
  if (tls.client_ca) {
    SSL_CTX_load_verify_locations(impl_->ctx, tls.client_ca->c_str(), nullptr);
    SSL_CTX_set_client_CA_list(impl_->ctx, SSL_load_client_CA_file(tls.client_ca->c_str()));
    SSL_CTX_set_verify(impl_->ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  impl_->start();
}

// Blocks until the acceptor and every worker have ended.
HttpServer::~HttpServer() { impl_->stop(); }

std::uint16_t HttpServer::port() const { return impl_->port; }

std::string HttpServer::url(std::string_view path) const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::vector<ReceivedRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy, so the caller's vector does not change as workers keep appending.
  return impl_->received;
}

int HttpServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

// serve runs on the acceptor thread itself, so a second client waits in the listen backlog until
// the first is answered.
struct RawServer::Impl {
  std::string reply;
  std::chrono::milliseconds quiet;
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<std::string> received;

  // Reads until nothing arrives for quiet ms, the peer closes or stop begins; with the default 200
  // ms, a client pausing that long mid-request gets the reply then. Empty byte strings are
  // recorded too.
  void serve(int fd) {
    std::string bytes;
    char chunk[16384];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Shutting down the write side before close signals the end of the reply to the client.
      int ready = ::poll(&p, 1, static_cast<int>(quiet.count()));
      if (ready <= 0 || stopping) break;
      long n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex);
      received.push_back(bytes);
    }
    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  void accept_loop() {
    while (!stopping) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) serve(fd);
    }
  }
};

RawServer::RawServer(std::string reply, std::chrono::milliseconds quiet) : impl_(std::make_unique<Impl>()) {
  impl_->reply = std::move(reply);
  impl_->quiet = quiet;
  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listener, 16) != 0)
    throw std::runtime_error("raw test server cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  // The raw Impl pointer stays valid until the destructor has joined this thread.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

RawServer::~RawServer() {
  impl_->stopping = true;
  // The join can wait for a connection in progress, up to about one quiet period after stopping is
  // set.
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  if (impl_->listener >= 0) ::close(impl_->listener);
}

std::string RawServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::vector<std::string> RawServer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

// The port is released before returning, so nothing listens on it, though any process may take it
// afterwards.
std::uint16_t unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

namespace {

void run(const std::string& command) {
  // Output is discarded; a nonzero exit status throws with the command text.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("command failed: " + command);
}

// Wraps the path in single quotes for the shell.
std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A fresh P-256 key and a certificate for it, self-signed (issuer empty) or issued by the CA.
void make_certificate(const std::filesystem::path& dir, const std::string& stem, const std::string& subject,
                      const std::string& extensions, const std::string& issuer_stem) {
  // Seeded once and shared across calls; rng() >> 2 gives serials below 2^62 that differ between
  // certificates and runs.
  static std::mt19937_64 rng{std::random_device{}()};
  auto key = dir / (stem + ".key");
  auto cert = dir / (stem + ".pem");
  auto ext = dir / (stem + ".ext");
  {
    // The extensions file is written even when empty; only the issued branch passes it to openssl,
    // through -extfile.
    std::FILE* f = std::fopen(ext.c_str(), "w");
    std::fputs(extensions.c_str(), f);
    std::fclose(f);
  }
  std::string serial = std::to_string(rng() >> 2);
  // Without an issuer, a self-signed CA certificate valid for 3 days is made with CA:TRUE and
  // keyCertSign, and extensions goes unused.
  if (issuer_stem.empty()) {
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3 -keyout " + q(key) +
        " -out " + q(cert) + " -subj '" + subject + "' -set_serial " + serial +
        " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'");
    return;
  }
  // Otherwise a CSR is made and signed with the issuer's .pem and .key, taking extensions from the
  // .ext file.
  auto csr = dir / (stem + ".csr");
  run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + q(key) + " -out " +
      q(csr) + " -subj '" + subject + "'");
  run("openssl x509 -req -in " + q(csr) + " -CA " + q(dir / (issuer_stem + ".pem")) + " -CAkey " +
      q(dir / (issuer_stem + ".key")) + " -set_serial " + serial + " -days 3 -out " + q(cert) + " -extfile " +
      q(ext));
}

}  // namespace

TestPki::TestPki(const std::filesystem::path& dir) {
  // Each CA is made before the certificates it issues, since signing reads the issuer's files from
  // dir.
  make_certificate(dir, "ca", "/CN=Korvane Test CA", "", "");
  make_certificate(dir, "server", "/CN=127.0.0.1",
                   "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                   "subjectAltName=IP:127.0.0.1,DNS:localhost\n",
                   "ca");
  make_certificate(dir, "client", "/CN=korvane client",
                   "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=clientAuth\n", "ca");
  make_certificate(dir, "other-ca", "/CN=Unrelated Test CA", "", "");
  make_certificate(dir, "other-client", "/CN=stranger",
                   "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=clientAuth\n",
                   "other-ca");
  ca_certificate = dir / "ca.pem";
  server_certificate = dir / "server.pem";
  server_key = dir / "server.key";
  client_certificate = dir / "client.pem";
  client_key = dir / "client.key";
  other_ca_certificate = dir / "other-ca.pem";
  other_client_certificate = dir / "other-client.pem";
  other_client_key = dir / "other-client.key";
}

TlsFiles TestPki::server(bool require_client_certificate) const {
  TlsFiles files{server_certificate, server_key, std::nullopt};
  // With the client requirement, only certificates issued by ca pass, so other-client, issued by
  // other-ca, is refused in the handshake.
  if (require_client_certificate) files.client_ca = ca_certificate;
  return files;
}

}  // namespace korvane::testing
