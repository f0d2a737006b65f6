// The engine's send against bare libcurl with one kept easy handle to the same loopback server (the
// floor), runs interleaved, medians:
//
//   engine  one small GET;
//   files   a send that loads its 1,000-file collection first, as every command does (and the same
//           reading every file, without the load cache);
//   large   a 50 MB JSON body: time and peak memory, each side in a forked child per run.
//
//   korvane_send_cost_bench [engine|files|large]   (without an argument: every part)
#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "http/engine.hpp"
#include "model/load.hpp"
#include "support/bare_curl.hpp"
#include "support/http_server.hpp"
#include "support/measure.hpp"
#include "support/temp_tree.hpp"

namespace korvane::http {
namespace {

using Clock = std::chrono::steady_clock;

using bench::BareCurl;
using bench::median_us;
using bench::require;

// A resolved request with only a name and a URL; everything else keeps its default.
model::ResolvedRequest get(const std::string& url) {
  model::ResolvedRequest request;
  request.name = "bench";
  request.url = url;
  return request;
}

// 2,000 iterations against one loopback server that answers "ok", each timing the kept-handle
// libcurl send first and the engine's send second; the engine's status is checked only after its
// clock has stopped. The ratio is engine over bare, so 1.50x means the engine takes half again as
// long.
void engine_against_bare_libcurl() {
  testing::HttpServer server([](const testing::ReceivedRequest&) { return testing::Reply{.body = "ok"}; });
  auto engine = HttpProtocol::new_({});
  require(engine.has_value(), "engine");
  BareCurl bare(server.url("/bench"));
  const auto request = get(server.url("/bench"));
  std::vector<Clock::duration> ours, floor;
  for (int i = 0; i < 2000; ++i) {
    auto start = Clock::now();
    require(bare.send() == 200, "bare send");
    floor.push_back(Clock::now() - start);
    start = Clock::now();
    auto got = engine->send(request);
    ours.push_back(Clock::now() - start);
    require(got && got->status == 200, "engine send");
  }
  const double a = median_us(ours), b = median_us(floor);
  std::printf("engine send %.1f us, bare libcurl %.1f us: %.2fx\n", a, b, a / b);
}

// A send that loads its 1,000-file collection first, as every command does.
void load_and_send_in_a_thousand_file_collection() {
  // The collection: one collection.yaml and 1,000 request files spread over 20 folders (`i % 20`),
  // each padded with 900 characters of notes.
  korvane::testing::TempTree tree;
  tree.write("collection.yaml", "name: Bench\n");
  std::string filler(900, 'x');
  for (int i = 0; i < 1000; ++i) {
    tree.write("f" + std::to_string(i % 20) + "/r" + std::to_string(i) + ".yaml",
               "name: r" + std::to_string(i) + "\nmethod: GET\nurl: https://example.test/" + std::to_string(i) +
                   "\ndocs: " + filler + "\n");
  }
  sleep(3);  // older than the same-tick window, as a collection being worked on mostly is
  testing::HttpServer server([](const testing::ReceivedRequest&) { return testing::Reply{.body = "ok"}; });
  auto engine = HttpProtocol::new_({});
  require(engine.has_value(), "engine");
  BareCurl bare(server.url("/bench"));
  const auto request = get(server.url("/bench"));
  // Loaded once before the loop, so every timed load in the loop follows an earlier load of the
  // same, unchanged tree.
  require(model::disk::load_collection(tree.root()).has_value(), "load");
  std::vector<Clock::duration> ours, floor, uncached;
  // 200 iterations; every tenth (0, 10, …, 190) also times an uncached load and a send, giving 20
  // samples of reading every file.
  for (int i = 0; i < 200; ++i) {
    auto start = Clock::now();
    require(bare.send() == 200, "bare send");
    floor.push_back(Clock::now() - start);
    start = Clock::now();
    // The load and the send are timed together, as a command pays for both.
    require(model::disk::load_collection(tree.root()).has_value(), "load");
    auto got = engine->send(request);
    ours.push_back(Clock::now() - start);
    require(got && got->status == 200, "engine send");
    if (i % 10 == 0) {
      start = Clock::now();
      require(model::disk::load_collection_uncached(tree.root()).has_value(), "uncached load");
      require(engine->send(request).has_value(), "engine send");
      uncached.push_back(Clock::now() - start);
    }
  }
  // `c` is the median of the 20 uncached samples; both ratios are against the same bare libcurl
  // median.
  const double a = median_us(ours), b = median_us(floor), c = median_us(uncached);
  std::printf("load + send %.1f us (reading every file %.1f us), bare libcurl %.1f us: %.1fx (uncached %.1fx)\n", a,
              c, b, a / b, c / b);
}

// A 50 MB JSON body: time, and peak memory measured in a forked child per run.
void fifty_megabyte_body() {
  // Records are appended until the text reaches at least 50,000,000 bytes; the last record's
  // trailing comma is then overwritten with `]`.
  std::string json = "[";
  while (json.size() < 50'000'000) json += "{\"id\":12345,\"name\":\"item\",\"tags\":[\"a\",\"b\"]},";
  json.back() = ']';
  // The server holds `json` by reference, so the text must outlive it; it is built once, before
  // any child is forked.
  testing::HttpServer server([&](const testing::ReceivedRequest&) {
    return testing::Reply{.headers = {{"Content-Type", "application/json"}}, .body = json};
  });
  const auto request = get(server.url("/big"));
  std::vector<Clock::duration> ours, floor;
  std::vector<long> ours_kib, floor_kib;
  // Resident size in KiB from the second field of /proc/self/statm, counted in pages: 10,000 pages
  // of 4,096 bytes give 40,000 KiB.
  const auto rss_kib = [] {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
  };
  // Five runs of the two sides, bare libcurl first and engine second, each in a fresh child, so
  // that `ru_maxrss` is the peak of that one send.
  for (int i = 0; i < 5; ++i) {
    for (int side = 0; side < 2; ++side) {
      int pipefd[2];
      require(pipe(pipefd) == 0, "pipe");
      const pid_t pid = fork();
      if (pid == 0) {
        // The resident size before the send, subtracted from the child's peak so the report is
        // what the send added.
        const long base = rss_kib();
        const auto start = Clock::now();
        bool ok;
        if (side == 0) {
          BareCurl bare(server.url("/big"));
          ok = bare.send() == 200 && bare.body.size() == json.size();
        } else {
          auto engine = HttpProtocol::new_({});
          ok = false;
          if (engine) {
            auto got = engine->send(request);
            ok = got && got->body.size() == json.size();
          }
        }
        const long us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        // The report: elapsed microseconds, then the added peak in KiB, or -1 when the send failed
        // or the body size differs from the sent text.
        long out[2] = {us, ok ? ru.ru_maxrss - base : -1};
        (void)!write(pipefd[1], out, sizeof out);
        _exit(0);
      }
      close(pipefd[1]);
      long got[2] = {0, -1};
      // The child writes both longs at once; anything shorter than the full report stops the
      // benchmark.
      require(read(pipefd[0], got, sizeof got) == static_cast<ssize_t>(sizeof got), "child report");
      close(pipefd[0]);
      waitpid(pid, nullptr, 0);
      // A -1 in the memory field is how the child reports a failed send.
      require(got[1] >= 0, "child send");
      (side == 0 ? floor : ours).push_back(std::chrono::microseconds(got[0]));
      (side == 0 ? floor_kib : ours_kib).push_back(got[1]);
    }
  }
  // Sorted so that index 2 is the median of the five memory samples of each side.
  std::sort(ours_kib.begin(), ours_kib.end());
  std::sort(floor_kib.begin(), floor_kib.end());
  const double a = median_us(ours), b = median_us(floor);
  std::printf("50 MB body: engine %.0f us / bare libcurl %.0f us = %.2fx time; peak +%ld KiB / +%ld KiB = %.2fx memory\n",
              a, b, a / b, ours_kib[2], floor_kib[2], double(ours_kib[2]) / double(floor_kib[2]));
}

}  // namespace
}  // namespace korvane::http

// The first argument picks one part by name; no argument runs all three, and an unknown name runs
// none.
int main(int argc, char** argv) {
  using namespace korvane::http;
  const std::string only = argc > 1 ? argv[1] : "";
  const auto part = [&](const char* name) { return only.empty() || only == name; };
  if (part("engine")) engine_against_bare_libcurl();
  if (part("files")) load_and_send_in_a_thousand_file_collection();
  if (part("large")) fifty_megabyte_body();
  return 0;
}
