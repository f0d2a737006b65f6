// The mock server half of mock_serve_bench.sh (which measures it against nginx, run by hand): serves
// a collection folder on 127.0.0.1 until killed, printing the bound port first.
//   korvane_mock_serve <collection folder> [port] [--forward]
// With --forward, a thread turns every traffic record into the JSON the page receives, as the
// application's forwarder does. MOCK_THREADS in the environment sets the serving threads (by
// default one per core the process may run on).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "mock/running.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <collection folder> [port] [--forward]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(argc > 2 ? std::atoi(argv[2]) : 0);
  const bool forward = argc > 3 && std::strcmp(argv[3], "--forward") == 0;
  korvane::mock::ServerOptions options;
  if (const char* threads = std::getenv("MOCK_THREADS")) options.threads = static_cast<unsigned>(std::atoi(threads));
  auto client = korvane::http::HttpConfig{}.proxy_client();
  auto handle = korvane::mock::server::mock_start_with_client(
      argv[1], port, std::nullopt, false, korvane::mock::MockMode::Mock,
      [client](std::string_view) -> std::expected<korvane::http::HttpClient, korvane::AppError> { return client; },
      options, std::make_shared<korvane::vars::secrets::NoSecrets>());
  if (!handle) {
    std::fprintf(stderr, "%s\n", handle.error().debug().c_str());
    return 1;
  }
  if (forward) {
    std::thread([rx = (*handle)->subscribe()]() mutable {
      static const std::atomic<bool> never{false};
      std::size_t bytes = 0;
      korvane::mock::forward_events(
          std::move(rx),
          [&bytes](const std::vector<korvane::mock::capture::MockEvent>& batch) {
            for (const auto& event : batch) bytes += korvane::mock::capture::to_json(event).dump().size();
          },
          never);
    }).detach();
  }
  std::printf("%u\n", (*handle)->port());
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
