// Cost of one script run against a floor measured in the same process, and the cost of a large
// response body. The floor is a bare fresh context group and global context evaluating the same
// script text.
//
//   korvane_script_run_bench [runs]   (default 5000)
#include <JavaScriptCore/JavaScript.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "script/runner.hpp"
#include "support/measure.hpp"

namespace {

using namespace korvane::script;
using korvane::bench::median;

// The resident size in kB from the `VmRSS:` line of /proc/self/status (`strtol` skips the spaces
// after the label), or -1 when no such line is read.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Wall-clock microseconds of one call of `f`.
template <typename F>
double micros(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// The floor: a new context group and global context for each call, one evaluation of the script
// with its result and any exception discarded, then both released.
void bare_context(const std::string& script) {
  JSContextGroupRef group = JSContextGroupCreate();
  JSGlobalContextRef ctx = JSGlobalContextCreateInGroup(group, nullptr);
  JSStringRef text = JSStringCreateWithUTF8CString(script.c_str());
  JSEvaluateScript(ctx, text, nullptr, nullptr, 1, nullptr);
  JSStringRelease(text);
  JSGlobalContextRelease(ctx);
  JSContextGroupRelease(group);
}

// A post-response input with a fixed GET request and a 200 JSON response carrying `body`; only the
// body differs between the small and the large runs.
ScriptInput post_input(std::string body) {
  ScriptInput input;
  input.kind = Kind::post;
  input.request_name = "bench";
  input.variables.environment = {{"host", "example.test"}};
  input.request = ScriptRequest{"https://example.test/", "GET", {{"Accept", "*/*"}}, std::nullopt, "auto"};
  input.response = ScriptResponse{200, {{"content-type", "application/json"}}, std::move(body), 12};
  return input;
}

// One script run through `run_with_log`; a failure is printed to stderr and returns false instead
// of stopping the benchmark.
bool run(const std::string& script, const ScriptInput& input) {
  auto got = run_with_log("request post-response", script, input);
  if (!got.result) std::fprintf(stderr, "run failed: %s\n", got.result.error().display().c_str());
  return got.result.has_value();
}

// Script phase against the floor, interleaved so that both see the same machine state.
bool compare(const char* name, const std::string& script, int runs) {
  const ScriptInput input = post_input(R"({"id":7})");
  std::vector<double> phase;
  std::vector<double> floor;
  bool ok = true;
  for (int i = 0; i < runs; ++i) {
    phase.push_back(micros([&] { ok = run(script, input) && ok; }));
    floor.push_back(micros([&] { bare_context(script); }));
  }
  const double p = median(phase);
  const double f = median(floor);
  std::printf("%-12s script phase median %6.0f us, bare context median %6.0f us, ratio %.2f\n", name, p, f, p / f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs per script, 5000 when no argument is given.
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5000;
  std::printf("runs: %d\n", runs);
  bool ok = compare("trivial", "var ok = 1 + 1;", runs);
  ok = compare("api", "pm.environment.set('n', 1); test('t', function () {}); var ok = res.status === 200;", runs) && ok;
  // Resident size after both compare loops, that is, after 2 × `runs` script runs and as many bare
  // contexts.
  std::printf("resident after %d runs of each: %ld KiB\n", runs, resident_kib());

  // A trivial post-response script on a 50 MB response, against the same script on a small one.
  const std::string script = "var ok = res.status === 200;";
  // Records are appended until the text reaches at least 50 MiB (50 << 20 = 52,428,800 bytes); the
  // closing `{}]` follows the last record's trailing comma, so the text stays valid JSON.
  std::string body = "[";
  while (body.size() < 50u << 20) body += R"({"id":12345,"name":"caf\u00e9 \"quoted\"","tags":["a","b"]},)";
  body += "{}]";
  const ScriptInput large = post_input(body);
  const ScriptInput small = post_input("{}");
  std::vector<double> large_ms;
  std::vector<double> small_ms;
  // Fifteen pairs, the large response run first in each pair, timed in milliseconds.
  for (int i = 0; i < 15; ++i) {
    large_ms.push_back(micros([&] { ok = run(script, large) && ok; }) / 1000);
    small_ms.push_back(micros([&] { ok = run(script, small) && ok; }) / 1000);
  }
  // The added cost is the difference of the two medians, the part of a run that depends on the
  // body's size.
  std::printf("50 MB response: median %.0f ms, max %.0f ms; small response median %.1f ms; added %.0f ms\n",
              median(large_ms), *std::max_element(large_ms.begin(), large_ms.end()), median(small_ms),
              median(large_ms) - median(small_ms));
  // Exits with 1 when any run in any part failed.
  std::printf("%s\n", ok ? "every run succeeded" : "SOME RUNS FAILED");
  return ok ? 0 : 1;
}
