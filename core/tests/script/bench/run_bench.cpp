// Cost of one script run (fresh context, prelude, trivial script) and memory over many runs.
// Not part of the build; run by hand after building korvane_core, for example:
//   g++ -std=c++23 -O2 -I core/src core/tests/script/bench/run_bench.cpp build/<dir>/core/libkorvane_core.a \
//     $(pkg-config --cflags --libs javascriptcoregtk-4.1 yaml-cpp libcurl libpsl libidn2 libsodium libsecret-1) \
//     -lssl -lcrypto -pthread -o /tmp/run_bench && /tmp/run_bench 10000
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "script/runner.hpp"

namespace {

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvane::script;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10000;
  ScriptInput input;
  input.request_name = "bench";
  input.variables.environment = {{"host", "example.test"}};
  input.request = ScriptRequest{"https://{{host}}/", "GET", {{"Accept", "*/*"}}, std::nullopt, "auto"};
  const std::string script = "pm.environment.set('n', 1); test('t', function () {});";

  std::vector<double> micros;
  micros.reserve(runs);
  long rss_after_warmup = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto got = run_with_log("request pre-request", script, input);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!got.result) {
      std::fprintf(stderr, "run %d failed: %s\n", i, got.result.error().display().c_str());
      return 1;
    }
    if (i == 99) rss_after_warmup = resident_kib();
  }
  std::sort(micros.begin(), micros.end());
  std::printf("runs: %d\n", runs);
  std::printf("median: %.0f us  p90: %.0f us  p99: %.0f us\n", micros[micros.size() / 2],
              micros[micros.size() * 9 / 10], micros[micros.size() * 99 / 100]);
  std::printf("resident after 100 runs: %ld KiB, after %d runs: %ld KiB\n", rss_after_warmup, runs, resident_kib());
  return 0;
}
