// The mock server half of mock_serve_bench.sh (which measures it against nginx): serves a
// collection folder on 127.0.0.1 until killed, printing the bound port first.
//
//   korvane_mock_serve <collection folder> [port]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "mock/mock.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <collection folder> [port]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(argc > 2 ? std::atoi(argv[2]) : 0);
  auto client = korvane::http::HttpConfig{}.proxy_client();
  auto handle = korvane::mock::server::mock_start_with_client(
      argv[1], port, std::nullopt, false, korvane::mock::MockMode::Mock,
      [client](std::string_view) -> std::expected<korvane::http::HttpClient, korvane::AppError> { return client; },
      {}, std::make_shared<korvane::vars::secrets::NoSecrets>());
  if (!handle) {
    std::fprintf(stderr, "%s\n", handle.error().debug().c_str());
    return 1;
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
