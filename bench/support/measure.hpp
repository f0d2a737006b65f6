#pragma once
// What the benchmark programs share: medians of their samples, and a stop when a measured run did
// not do what it should (its figures would mean nothing).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace korvane::bench {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline double median_us(std::vector<std::chrono::steady_clock::duration> samples) {
  std::sort(samples.begin(), samples.end());
  return std::chrono::duration<double, std::micro>(samples[samples.size() / 2]).count();
}

inline void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "benchmark run failed: %s\n", what);
  std::exit(1);
}

}  // namespace korvane::bench
