/*
 * Holds the state that all copies of a CancelToken share, and decodes response bodies for display.
 * cancel and set_waker both work under the state's mutex, so a waker is run whether it is
 * registered before or after the cancellation.
 */
#include "protocol.hpp"

#include <atomic>
#include <mutex>

#include "text/utf8.hpp"

namespace korvane::protocol {

std::string HttpResponse::body_text() const { return text::lossy_utf8(body); }

struct CancelToken::State {
  std::mutex mutex;
  // Set under the mutex; read without it, as a transport asks often while nothing changes.
  std::atomic<bool> cancelled{false};
  std::function<void()> wake;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  std::lock_guard lock(state_->mutex);
  state_->cancelled.store(true, std::memory_order_release);
  // The waker is taken out before it runs, so a second cancel does not run it again; it runs with
  // the mutex held, so it must not call set_waker or clear_waker on this token.
  if (state_->wake) std::exchange(state_->wake, nullptr)();
}

bool CancelToken::cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

void CancelToken::set_waker(std::function<void()> wake) const {
  std::lock_guard lock(state_->mutex);
  // Relaxed is enough here because the flag is only stored under this same mutex.
  if (state_->cancelled.load(std::memory_order_relaxed)) wake();
  else state_->wake = std::move(wake);
}

void CancelToken::clear_waker() const {
  std::lock_guard lock(state_->mutex);
  state_->wake = nullptr;
}

AppError cancelled_error() { return AppError::new_("cancelled", "request cancelled"); }

}  // namespace korvane::protocol
