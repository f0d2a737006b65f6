#!/usr/bin/env bash
# Runs the tree and response-viewer benchmark under its own X server and session bus with throwaway
# home folders. Usage: bench/ui/window.sh <path of korvane_desktop>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1 KORVANE_TEST_HOOKS=1
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- python3 "$here/window.py" "$1"
