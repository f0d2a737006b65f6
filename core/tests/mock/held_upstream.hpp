#pragma once
// An upstream on 127.0.0.1 that holds each request until the test lets it go, so that a test can
// stop the mock server while an exchange is being forwarded.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "support/http_server.hpp"

namespace korvane::mock::testing {

struct HeldUpstream {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool released = false;
  korvane::testing::HttpServer server{[this](const korvane::testing::ReceivedRequest& r) {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    return korvane::testing::Reply{.status = 201, .headers = {{"Content-Type", "text/plain"}}, .body = body_for(r.body)};
  }};

  // The reply to a request with `body`: large enough to take several writes.
  static std::string body_for(const std::string& body) { return "stored " + body + std::string(100'000, '.'); }

  void wait_for_arrival() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return arrived > 0; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

}  // namespace korvane::mock::testing
