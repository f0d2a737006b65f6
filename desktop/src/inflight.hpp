#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "guarded.hpp"

namespace korvane::desktop {

// A one-shot cancel signal carrying no value. The receiving end completes when the sending end
// fires, or when the sending end is dropped without firing.
class CancelSignal;

class CancelReceiver {
 public:
  CancelReceiver() = default;
  explicit CancelReceiver(std::shared_ptr<CancelSignal> signal);
  CancelReceiver(CancelReceiver&&) noexcept = default;
  CancelReceiver& operator=(CancelReceiver&&) noexcept = default;
  ~CancelReceiver();

  // Whether the signal has completed (fired or dropped).
  bool done() const;
  // The send has left the race: a later cancel finds nobody waiting (answers false).
  void leave();
  // Wakes `notify` once the signal completes (at once when it already has). One waiter only.
  void on_done(std::function<void()> notify) const;

 private:
  friend class CancelSender;
  std::shared_ptr<CancelSignal> signal_;
};

class CancelSender {
 public:
  explicit CancelSender(std::shared_ptr<CancelSignal> signal);
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&&) noexcept;
  ~CancelSender();
  // Fires the signal; true when its receiver was still waiting.
  bool fire();
  bool belongs_to(const CancelReceiver& receiver) const;

 private:
  void drop();
  std::shared_ptr<CancelSignal> signal_;
};

// Running sends by the caller's send id.
class Inflight {
 public:
  // A new signal stored under `id`; an earlier entry under the same id is dropped, which
  // cancels the send that registered it.
  CancelReceiver register_(const std::string& id);
  // Removes the entry under `id` only when it is still the one `receiver` belongs to, so the
  // end of a send never removes a later send's entry under the same id.
  void forget(const std::string& id, const CancelReceiver& receiver);
  // Removes the entry under `id` and fires it; true when its send was still racing.
  bool cancel(const std::string& id);

 private:
  Guarded<std::map<std::string, CancelSender>> sends_{"in-flight lock poisoned"};
};

}  // namespace korvane::desktop
