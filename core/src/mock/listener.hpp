#pragma once
// The mock server's HTTP/1 listener on Boost.Beast: accepts on 127.0.0.1, reads each request
// within the server's limits and runs the handler's steps, waiting on timers and a blocking pool
// for latency, forwarding and recording without holding a serving thread.
#include <cstdint>
#include <expected>
#include <memory>

#include "error.hpp"

namespace korvane::mock {
struct MockState;
struct ServerOptions;
}  // namespace korvane::mock

namespace korvane::mock::listener {

class Listener {
 public:
  // Binds 127.0.0.1:`port`; "mock_error" "cannot bind port {port}" with the system's text.
  static std::expected<std::shared_ptr<Listener>, AppError> bind(std::uint16_t port);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const;
  // Starts the serving threads.
  void start(std::shared_ptr<MockState> state, const ServerOptions& options);
  // Closes the listening socket and the idle connections at once, answers the requests already
  // read (for at most the stop grace), then closes the rest and ends the serving threads.
  void stop();

  struct Impl;

 private:
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::mock::listener
