// 1,000 sequential sends through one engine to a loopback server (they should share one
// connection) against the floor of running the curl program once per send, medians:
//
//   korvane_sequential_sends_bench   (needs the curl program on the PATH)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "http/engine.hpp"
#include "support/http_server.hpp"
#include "support/measure.hpp"

int main() {
  using namespace korvane;
  using Clock = std::chrono::steady_clock;
  testing::HttpServer server([](const testing::ReceivedRequest&) { return testing::Reply{.body = "ok"}; });
  auto engine = http::HttpProtocol::new_({});
  bench::require(engine.has_value(), "engine");
  model::ResolvedRequest request;
  request.name = "bench";
  request.url = server.url("/bench");

  std::vector<Clock::duration> ours;
  for (int i = 0; i < 1000; ++i) {
    auto start = Clock::now();
    auto got = engine->send(request);
    ours.push_back(Clock::now() - start);
    bench::require(got && got->status == 200, "engine send");
  }
  const int connections = server.connections();

  std::vector<Clock::duration> program;
  const std::string command = "curl -s -o /dev/null '" + request.url + "'";
  for (int i = 0; i < 100; ++i) {
    auto start = Clock::now();
    bench::require(std::system(command.c_str()) == 0, "curl program");
    program.push_back(Clock::now() - start);
  }
  const double a = bench::median_us(ours), b = bench::median_us(program);
  std::printf("sends: 1000 over %d connection(s); median send %.1f us; median curl program %.1f us; "
              "curl/engine ratio %.1f\n",
              connections, a, b, b / a);
  return connections == 1 ? 0 : 1;
}
