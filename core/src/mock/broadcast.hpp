#pragma once
// A bounded broadcast channel: every receiver sees every value sent after it was made, unless it
// falls more than `capacity` values behind, in which case it skips to the oldest value still
// held. Sending never waits for a receiver.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace korvane::mock {

template <class T>
class Broadcast {
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<T> values;
    std::uint64_t first = 0;  // sequence number of values.front()
    std::size_t capacity;
    bool closed = false;
    explicit Shared(std::size_t c) : capacity(c) {}
  };

 public:
  class Receiver {
   public:
    struct Lagged {
      std::uint64_t skipped;
    };
    struct Closed {};
    using Result = std::variant<T, Lagged, Closed>;

    // Waits for the next value; Lagged when values were lost, Closed once the sender is gone and
    // everything was read. With a time-out, none when nothing arrived in time.
    Result recv() { return *recv_until(std::nullopt); }
    std::optional<Result> recv_for(std::chrono::milliseconds limit) {
      return recv_until(std::chrono::steady_clock::now() + limit);
    }
    // A receiver of the same channel starting at the values sent from now on.
    Receiver resubscribe() const {
      std::lock_guard lock(shared_->mutex);
      return Receiver(shared_, shared_->first + shared_->values.size());
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<Shared> shared, std::uint64_t next) : shared_(std::move(shared)), next_(next) {}
    std::optional<Result> recv_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
      std::unique_lock lock(shared_->mutex);
      const auto ready = [&] { return shared_->closed || next_ < shared_->first + shared_->values.size(); };
      if (deadline) {
        if (!shared_->wake.wait_until(lock, *deadline, ready)) return std::nullopt;
      } else {
        shared_->wake.wait(lock, ready);
      }
      if (next_ < shared_->first) {
        const std::uint64_t skipped = shared_->first - next_;
        next_ = shared_->first;
        return Result(Lagged{skipped});
      }
      if (next_ < shared_->first + shared_->values.size()) {
        T value = shared_->values[next_ - shared_->first];
        ++next_;
        return Result(std::move(value));
      }
      return Result(Closed{});
    }
    std::shared_ptr<Shared> shared_;
    std::uint64_t next_;
  };

  explicit Broadcast(std::size_t capacity) : shared_(std::make_shared<Shared>(capacity)) {}
  ~Broadcast() { close(); }
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  void send(T value) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->values.push_back(std::move(value));
      if (shared_->values.size() > shared_->capacity) {
        shared_->values.pop_front();
        ++shared_->first;
      }
    }
    shared_->wake.notify_all();
  }
  Receiver subscribe() const {
    std::lock_guard lock(shared_->mutex);
    return Receiver(shared_, shared_->first + shared_->values.size());
  }
  void close() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->closed = true;
    }
    shared_->wake.notify_all();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace korvane::mock
