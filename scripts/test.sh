#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build (C++ tests, UI tests, end-to-end tests of
# the real window; the benchmark programs are compiled, not run), a short fuzzing run of each reader
# of outside input, and the core tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="$(nproc)"

# The default build also compiles the benchmark programs (never runs them); a build folder
# configured before they were part of it takes the preset's settings again.
if [ -f build/default/CMakeCache.txt ] && ! grep -q '^KORVANE_BENCH:BOOL=ON$' build/default/CMakeCache.txt; then
  cmake --preset default
fi
bash scripts/setup.sh
ctest --preset default -j "$jobs"

# libFuzzer needs clang 19 (clang 14 cannot compile std::expected with libstdc++ 12): a build of its
# own with the core instrumented. Each target runs briefly from its kept seeds plus what earlier
# runs found; a failed property or a crash saves the input under build/fuzz/.
fuzz_configure=(-DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_C_COMPILER=clang-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DKORVANE_FUZZ=ON -DKORVANE_DESKTOP=OFF -DKORVANE_TESTS=OFF)
if [ -f build/fuzz/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-19$' build/fuzz/CMakeCache.txt; then
  rm -rf build/fuzz
fi
[ -f build/fuzz/build.ninja ] || cmake -S . -B build/fuzz -G Ninja "${fuzz_configure[@]}"
fuzz_targets=(yaml json records url set_cookie args bru curl mock_request)
cmake --build build/fuzz -j "$jobs" --target "${fuzz_targets[@]/#/korvane_fuzz_}"
for target in "${fuzz_targets[@]}"; do
  mkdir -p "build/fuzz/corpus/$target"
  if ! "build/fuzz/core/korvane_fuzz_$target" -max_total_time="${KORVANE_FUZZ_SECONDS:-20}" -max_len=4096 \
      -timeout=10 -artifact_prefix="build/fuzz/$target-" "build/fuzz/corpus/$target" "core/tests/fuzz/seeds/$target" \
      > "build/fuzz/$target.log" 2>&1; then
    tail -n 60 "build/fuzz/$target.log"
    echo "fuzzing $target found a failure (input saved under build/fuzz/)"
    exit 1
  fi
  echo "fuzz $target: $(grep -E '^Done [0-9]+ runs' "build/fuzz/$target.log" || echo 'no summary')"
done

KORVANE_PRESET=asan bash scripts/setup.sh
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j "$jobs"
