#!/usr/bin/env bash
# Runs e2e.py against the app under its own X server and session bus, with throwaway home and XDG
# folders so the test never touches the user's settings or web view data.
# Usage: run.sh <path of korvane_desktop>   (KORVANE_E2E_SCREENSHOT=file.png keeps a screenshot)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
app="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/korvane-e2e.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# The automation-only hook that lets the test ask the native side for an event.
export KORVANE_TEST_HOOKS=1
export NO_AT_BRIDGE=1
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  dbus-run-session -- python3 "$here/e2e.py" "$app" ${KORVANE_E2E_SCREENSHOT:+"$KORVANE_E2E_SCREENSHOT"}
