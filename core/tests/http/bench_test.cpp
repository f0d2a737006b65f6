// Hand-run benchmark, not part of CI:
//   korvane_core_http_tests --gtest_also_run_disabled_tests --gtest_filter='*SequentialSends*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "http/engine.hpp"
#include "support/http_server.hpp"

namespace korvane::http {
namespace {

using Clock = std::chrono::steady_clock;

// Takes its copy by value so it can sort it; the middle element is the median, index 500 for 1000
// samples.
double median_us(std::vector<Clock::duration> samples) {
  std::sort(samples.begin(), samples.end());
  return std::chrono::duration<double, std::micro>(samples[samples.size() / 2]).count();
}

TEST(Benchmark, DISABLED_SequentialSendsReuseOneConnection) {
  testing::HttpServer server([](const testing::ReceivedRequest&) { return testing::Reply{.body = "ok"}; });
  auto engine = HttpProtocol::new_({});
  ASSERT_TRUE(engine);
  model::ResolvedRequest request;
  request.name = "bench";
  request.url = server.url("/bench");

  std::vector<Clock::duration> ours;
  for (int i = 0; i < 1000; ++i) {
    auto start = Clock::now();
    auto got = engine->send(request);
    ours.push_back(Clock::now() - start);
    ASSERT_TRUE(got && got->status == 200);
  }
  // One connection across 1000 sends shows that the engine reuses its connection between sends.
  const int connections = server.connections();
  EXPECT_EQ(connections, 1);

  std::vector<Clock::duration> program;
  // Each run of the curl program starts its own process and connection, which is the cost the
  // engine is measured against.
  const std::string command = "curl -s -o /dev/null '" + request.url + "'";
  for (int i = 0; i < 100; ++i) {
    auto start = Clock::now();
    ASSERT_EQ(std::system(command.c_str()), 0);
    program.push_back(Clock::now() - start);
  }
  // A ratio above 1 means one engine send takes less time than one curl run.
  const double a = median_us(ours), b = median_us(program);
  std::printf("sends: 1000 over %d connection(s); median send %.1f us; median curl program %.1f us; "
              "curl/engine ratio %.1f\n",
              connections, a, b, b / a);
}

}  // namespace
}  // namespace korvane::http
