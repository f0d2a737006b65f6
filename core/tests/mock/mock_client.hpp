/*
 * Gives tests a raw HTTP/1.1 client, so they can send exact bytes to the mock server and inspect
 * exactly what comes back. A Connection opens a blocking loopback socket with read and write
 * timeouts, writes arbitrary bytes, and parses one response at a time into an Answer. On a read
 * failure the Answer holds the error text instead of throwing. get is a one-shot helper that opens
 * a new connection per call and asks the server to close it afterwards.
 */
#pragma once
// A plain HTTP/1.1 client for talking to the mock server byte for byte in tests.
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace korvane::mock::testing {

struct Answer {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;  // set when no complete response arrived

  // Header names are compared without regard to case, and the first matching header wins. A
  // repeated header returns only its first value.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (boost::beast::iequals(n, boost::beast::string_view(name.data(), name.size()))) return v;
    }
    return std::nullopt;
  }
};

class Connection {
 public:
  explicit Connection(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10))
      : socket_(io_) {
    socket_.connect({boost::asio::ip::address_v4::loopback(), port});
    timeval tv{};
    // The timeout is split into seconds and microseconds for timeval, so 1500 ms gives 1 s and
    // 500000 us. With these set, a blocking read or write fails instead of hanging when the server
    // goes silent.
    tv.tv_sec = timeout.count() / 1000;
    tv.tv_usec = (timeout.count() % 1000) * 1000;
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }

  void send(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

  // Reads one response; `head` for the answer to a HEAD request.
  Answer read(bool head = false) {
    Answer out;
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    // No body limit, so large bodies such as forwarded replies are read in full instead of failing
    // the parse.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // A response to HEAD announces a body length but sends no body. Skipping the body keeps the
    // parser from waiting for bytes that never come.
    parser.skip(head);
    boost::beast::error_code ec;
    // buffer_ outlives this call, so bytes read past the end of one response stay available to the
    // next read on the same connection.
    boost::beast::http::read(socket_, buffer_, parser, ec);
    if (ec) {
      out.error = ec.message();
      return out;
    }
    const auto& m = parser.get();
    out.status = m.result_int();
    for (const auto& f : m) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.body = m.body();
    return out;
  }

  Answer request(std::string_view bytes, bool head = false) {
    send(bytes);
    return read(head);
  }

  // True when the server closed the connection (end of stream before any byte).
  bool closed_by_server() {
    char c;
    boost::beast::error_code ec;
    // True only when zero bytes arrived and the stream ended or was reset. A timeout or an
    // arriving byte gives false, and such a byte is consumed.
    const auto n = socket_.read_some(boost::asio::buffer(&c, 1), ec);
    return n == 0 && (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset);
  }

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

inline Answer get(std::uint16_t port, std::string_view target, std::string_view extra_headers = "") {
  Connection c(port);
  // Host is localhost because the server accepts only localhost or IP hosts. Connection: close
  // means the server ends the socket after this one reply.
  return c.request("GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" + std::string(extra_headers) +
                   "Connection: close\r\n\r\n");
}

}  // namespace korvane::mock::testing
