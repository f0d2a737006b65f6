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
