#pragma once
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "inflight.hpp"
#include "protocol.hpp"

namespace korvane::desktop {

// Runs `work` on a kept thread with an 8 MiB stack (script engines recurse deeply): an idle one
// when there is one, else a new one. Errors: the system's reason when no thread can be made.
std::expected<void, std::string> spawn_detached(std::function<void()> work);

// Runs `work` on a thread of its own and waits at most `limit` for it.
//   finished: its value;
//   ended by an exception: "internal_error" "{label} script crashed", the exception's text as detail;
//   still running at the deadline: "script_error" "{label}: script timed out after {limit} s".
// A timed-out thread is not stopped: it runs on and its result is dropped.
template <class T>
std::expected<T, AppError> blocking_with_timeout(std::chrono::seconds limit, std::string_view label,
                                                 std::function<T()> work) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> value;
    std::optional<std::string> crash;
  };
  auto shared = std::make_shared<Shared>();
  auto started = spawn_detached([shared, work = std::move(work)] {
    std::optional<T> value;
    std::optional<std::string> crash;
    try {
      value.emplace(work());
    } catch (const std::exception& e) {
      crash = "script phase panicked with message \"" + std::string(e.what()) + "\"";
    } catch (...) {
      crash = std::string("script phase panicked");
    }
    std::lock_guard lk(shared->mutex);
    shared->value = std::move(value);
    shared->crash = std::move(crash);
    shared->done.notify_all();
  });
  const std::string name(label);
  if (!started) return std::unexpected(AppError::with_detail("internal_error", name + " script crashed", started.error()));
  std::unique_lock lk(shared->mutex);
  // Completion is examined before the deadline at every wake-up.
  const bool finished = shared->done.wait_for(lk, limit, [&] { return shared->value || shared->crash; });
  if (shared->value) return std::move(*shared->value);
  if (shared->crash) return std::unexpected(AppError::with_detail("internal_error", name + " script crashed", *shared->crash));
  (void)finished;
  return std::unexpected(
      AppError::new_("script_error", name + ": script timed out after " + std::to_string(limit.count()) + " s"));
}

// Races `pipeline` (run on a thread of its own) against the cancel signal of `cancel`. The
// signal is examined first at every wake-up, so a cancel that arrives by the time the result is
// seen wins: the answer is then "cancelled" "request cancelled", the token handed to the
// pipeline is cancelled (an exchange in progress closes its connection) and whatever the
// pipeline still produces is dropped.
template <class T>
std::expected<T, AppError> cancellable(
    const CancelReceiver& cancel,
    std::function<std::expected<T, AppError>(const protocol::CancelToken&)> pipeline) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<std::expected<T, AppError>> result;
    bool signalled = false;
  };
  auto shared = std::make_shared<Shared>();
  protocol::CancelToken token;
  cancel.on_done([shared] {
    std::lock_guard lk(shared->mutex);
    shared->signalled = true;
    shared->wake.notify_all();
  });
  auto started = spawn_detached([shared, token, pipeline = std::move(pipeline)] {
    std::expected<T, AppError> result = std::unexpected(AppError::new_("internal_error", "request pipeline crashed"));
    try {
      result = pipeline(token);
    } catch (const std::exception& e) {
      result = std::unexpected(AppError::with_detail("internal_error", "request pipeline crashed", e.what()));
    }
    std::lock_guard lk(shared->mutex);
    shared->result = std::move(result);
    shared->wake.notify_all();
  });
  if (!started) {
    return std::unexpected(AppError::with_detail("internal_error", "request pipeline crashed", started.error()));
  }
  std::unique_lock lk(shared->mutex);
  shared->wake.wait(lk, [&] { return shared->signalled || shared->result.has_value(); });
  if (shared->signalled || cancel.done()) {
    token.cancel();
    return std::unexpected(protocol::cancelled_error());
  }
  return std::move(*shared->result);
}

}  // namespace korvane::desktop
