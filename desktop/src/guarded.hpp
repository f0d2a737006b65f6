#pragma once
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

#include "error.hpp"

namespace korvane::desktop {

// A value behind a blocking mutex that remembers a holder that ended abnormally: when an
// exception leaves a scope that holds the lock, the value may be half-changed, so every later
// user is told so ("internal_error" with the lock's message) instead of reading it.
template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    int exceptions_;
  };

  // `poisoned_message` names the lock in the error, e.g. "settings lock poisoned".
  explicit Guarded(std::string poisoned_message, T value = T{})
      : value_(std::move(value)), poisoned_message_(std::move(poisoned_message)) {}

  std::expected<Lock, AppError> lock() {
    mutex_.lock();
    Lock held(this);
    if (poisoned_) return std::unexpected(AppError::new_("internal_error", poisoned_message_));
    return held;
  }

  // For parts that keep working after a holder failed (their data stays consistent).
  Lock lock_ignoring_poison() {
    mutex_.lock();
    return Lock(this);
  }

 private:
  std::mutex mutex_;
  T value_;
  std::string poisoned_message_;
  bool poisoned_ = false;
};

// A mutex whose waiters get it in the order in which they began to wait, for long holders
// (a whole sync preview or apply) where a late caller must not overtake an earlier one.
class FairMutex {
 public:
  void lock() {
    std::unique_lock lk(m_);
    const std::uint64_t ticket = next_++;
    cv_.wait(lk, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard lk(m_);
      ++serving_;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace korvane::desktop
