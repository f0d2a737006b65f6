#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build (C++ tests, UI tests, end-to-end tests of
# the real window) and the core tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="$(nproc)"

bash scripts/setup.sh
ctest --preset default -j "$jobs"

KORVANE_PRESET=asan bash scripts/setup.sh
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j "$jobs"

# A short fuzzing run of the YAML reader with clang's libFuzzer (a build of its own).
[ -f build/fuzz/build.ninja ] || cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON -DKORVANE_DESKTOP=OFF -DKORVANE_TESTS=OFF
cmake --build build/fuzz --target korvane_fuzz_yaml -j "$jobs"
mkdir -p build/fuzz/corpus
build/fuzz/core/korvane_fuzz_yaml -max_total_time=60 -max_len=4096 -artifact_prefix=build/fuzz/ \
  build/fuzz/corpus core/tests/fuzz/seeds
