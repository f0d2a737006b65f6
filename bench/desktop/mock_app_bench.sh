#!/usr/bin/env bash
# The mock server through the real app against nginx, both pinned to one core (run by hand, not in
# CI). Needs wrk, nginx, taskset, xvfb-run and WebKitWebDriver, and the built korvane_desktop and
# korvane_mock_serve (the server alone, as the floor):
#   cmake --build --preset default --target korvane_desktop korvane_mock_serve &&
#     bench/desktop/mock_app_bench.sh [build folder] [core] [rounds]
# Runs mock_app_bench.py under an X server and a session bus of its own, with throwaway home and
# XDG folders, as the end-to-end tests run (DURATION=5s by default: the length of one wrk run).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$(realpath "${1:-$repo/build/default}")"
work="$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  dbus-run-session -- python3 "$here/mock_app_bench.py" "$build/desktop/korvane_desktop" "$build/bench/korvane_mock_serve" \
  "${2:-1}" "${3:-5}" "$work"
