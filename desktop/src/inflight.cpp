/*
 * Tracks running sends by id so each can be cancelled. register_ makes a CancelSignal shared by
 * two ends: a receiver handed back to the send, and a sender kept in the map under the id. The
 * signal completes once, either fired by cancel or dropped when its sender is destroyed or
 * replaced. Both ends read and change it only under its own mutex. A send watches its receiver
 * through done or on_done and calls forget when it ends. After leave, or after the receiver is
 * destroyed, a later fire answers false.
 */
#include "inflight.hpp"

#include <mutex>

namespace korvane::desktop {

class CancelSignal {
 public:
  enum class State { Waiting, Fired, Dropped };
  std::mutex mutex;
  State state = State::Waiting;
  bool receiver_alive = true;
  std::function<void()> notify;

  // Completes the signal; true when its receiver was still there to see it.
  bool complete(State to) {
    // The notify callback is moved out under the lock and run only after the lock is released. A
    // callback that reaches the signal again therefore does not block on its mutex, and it runs at
    // most once.
    std::function<void()> wake;
    bool waiting;
    {
      std::lock_guard lk(mutex);
      // Only the first completion counts: a fire after a drop, or a drop after a fire, answers
      // false and wakes nobody.
      if (state != State::Waiting) return false;
      state = to;
      waiting = receiver_alive;
      wake = std::move(notify);
    }
    if (wake) wake();
    return waiting;
  }
};

CancelReceiver::CancelReceiver(std::shared_ptr<CancelSignal> signal) : signal_(std::move(signal)) {}

CancelReceiver::~CancelReceiver() { leave(); }

void CancelReceiver::leave() {
  if (!signal_) return;
  std::lock_guard lk(signal_->mutex);
  signal_->receiver_alive = false;
  signal_->notify = nullptr;
}

bool CancelReceiver::done() const {
  if (!signal_) return true;
  std::lock_guard lk(signal_->mutex);
  return signal_->state != CancelSignal::State::Waiting;
}

void CancelReceiver::on_done(std::function<void()> notify) const {
  if (!signal_) {
    notify();
    return;
  }
  {
    std::lock_guard lk(signal_->mutex);
    if (signal_->state == CancelSignal::State::Waiting) {
      signal_->notify = std::move(notify);
      return;
    }
  }
  notify();
}

CancelSender::CancelSender(std::shared_ptr<CancelSignal> signal) : signal_(std::move(signal)) {}

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
  if (this != &other) {
    drop();
    signal_ = std::move(other.signal_);
  }
  return *this;
}

CancelSender::~CancelSender() { drop(); }

void CancelSender::drop() {
  if (signal_) signal_->complete(CancelSignal::State::Dropped);
  signal_.reset();
}

bool CancelSender::fire() {
  if (!signal_) return false;
  const bool waiting = signal_->complete(CancelSignal::State::Fired);
  signal_.reset();
  return waiting;
}

CancelReceiver Inflight::register_(const std::string& id) {
  auto signal = std::make_shared<CancelSignal>();
  CancelReceiver receiver(signal);
  auto sends = sends_.lock_ignoring_poison();
  auto [it, inserted] = sends->try_emplace(id, signal);
  // Replacing drops the earlier sending end, which ends that send cancelled.
  if (!inserted) it->second = CancelSender(signal);
  return receiver;
}

void Inflight::forget(const std::string& id, const CancelReceiver& receiver) {
  auto sends = sends_.lock_ignoring_poison();
  const auto it = sends->find(id);
  if (it != sends->end() && it->second.belongs_to(receiver)) sends->erase(it);
}

bool Inflight::cancel(const std::string& id) {
  auto sends = sends_.lock_ignoring_poison();
  const auto it = sends->find(id);
  if (it == sends->end()) return false;
  // The sender is taken out and erased while the map is locked, so two cancels of the same id
  // never both fire it.
  CancelSender sender = std::move(it->second);
  sends->erase(it);
  return sender.fire();
}

}  // namespace korvane::desktop

namespace korvane::desktop {

bool CancelSender::belongs_to(const CancelReceiver& receiver) const {
  return signal_ && signal_ == receiver.signal_;
}

}  // namespace korvane::desktop
