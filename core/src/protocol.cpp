#include "protocol.hpp"

#include <mutex>

#include "text/utf8.hpp"

namespace korvane::protocol {

std::string HttpResponse::body_text() const { return text::lossy_utf8(body); }

struct CancelToken::State {
  std::mutex mutex;
  bool cancelled = false;
  std::function<void()> wake;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  std::lock_guard lock(state_->mutex);
  state_->cancelled = true;
  if (state_->wake) std::exchange(state_->wake, nullptr)();
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

void CancelToken::set_waker(std::function<void()> wake) const {
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled) wake();
  else state_->wake = std::move(wake);
}

void CancelToken::clear_waker() const {
  std::lock_guard lock(state_->mutex);
  state_->wake = nullptr;
}

AppError cancelled_error() { return AppError::new_("cancelled", "request cancelled"); }

}  // namespace korvane::protocol
