#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "model/resolve.hpp"

namespace korvane::protocol {

// The raw outcome of one exchange, before scripts, tests or captures look at it.
struct HttpResponse {
  std::uint16_t status = 0;  // 0 when the exchange failed
  // Lower-case names, grouped by name in order of first appearance; repeated names kept.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // bytes exactly as received, never decoded
  std::chrono::nanoseconds duration{0};
  // Set only for a failed exchange: "{kind}: {sentence}"; status is then 0 and the rest empty.
  std::optional<std::string> error;

  // The body decoded as UTF-8, ill-formed sequences replaced by U+FFFD.
  std::string body_text() const;

  bool operator==(const HttpResponse&) const = default;
};

// Lets the caller abandon a send from another thread. Copies share one state. A transport polls
// `cancelled()` and registers a waker while it blocks, so `cancel()` interrupts it at once.
class CancelToken {
 public:
  CancelToken();
  void cancel() const;
  bool cancelled() const;
  // Called by a transport before it blocks: `wake` is run (once) by cancel(), also when the
  // token is already cancelled. `clear_waker` must be called before what `wake` touches dies.
  void set_waker(std::function<void()> wake) const;
  void clear_waker() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The error record a cancelled send ends with.
AppError cancelled_error();

// A request transport. `send` blocks the calling thread until the exchange ends; the caller runs
// it on a worker thread and, to cancel, calls `cancel.cancel()`: the send then closes its
// connection and returns `cancelled_error()`. Implementations are safe to use from any thread.
class Protocol {
 public:
  virtual ~Protocol() = default;
  // An AppError: the request could not be built or its response could not be read.
  // A response with `error`: no response arrived. Otherwise a complete response.
  virtual std::expected<HttpResponse, AppError> send(const model::ResolvedRequest& request,
                                                     const CancelToken& cancel = CancelToken()) const = 0;
};

}  // namespace korvane::protocol
