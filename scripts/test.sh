#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build (C++ tests, UI tests, end-to-end tests of
# the real window), a short fuzzing run of the YAML reader, and the core tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="$(nproc)"

bash scripts/setup.sh
ctest --preset default -j "$jobs"

# libFuzzer needs clang: a build of its own with only the text sources.
[ -f build/fuzz/build.ninja ] || cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON -DKORVANE_DESKTOP=OFF -DKORVANE_TESTS=OFF
cmake --build build/fuzz --target korvane_fuzz_yaml -j "$jobs"
mkdir -p build/fuzz/corpus
if ! build/fuzz/core/korvane_fuzz_yaml -max_total_time=60 -max_len=4096 -artifact_prefix=build/fuzz/ \
    build/fuzz/corpus core/tests/fuzz/seeds > build/fuzz/last-run.log 2>&1; then
  tail -n 60 build/fuzz/last-run.log
  echo "fuzzing the YAML reader found a crash (input saved under build/fuzz/)"
  exit 1
fi
grep -E '^Done [0-9]+ runs' build/fuzz/last-run.log || true

KORVANE_PRESET=asan bash scripts/setup.sh
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j "$jobs"
