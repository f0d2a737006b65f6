#include "blocking.hpp"

#include <pthread.h>

#include <cstring>

namespace korvane::desktop {
namespace {

void* run_work(void* arg) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(arg));
  (*work)();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> spawn_detached(std::function<void()> work) {
  constexpr size_t kStack = 8u * 1024 * 1024;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* boxed = new std::function<void()>(std::move(work));
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, run_work, boxed);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete boxed;
    return std::unexpected(os_error_text(rc));
  }
  return {};
}

}  // namespace korvane::desktop
