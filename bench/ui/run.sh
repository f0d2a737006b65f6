#!/usr/bin/env bash
# Runs the start-up benchmark under its own X server and session bus with throwaway home folders.
# Usage: bench/ui/run.sh <path of korvane_desktop> [rounds], e.g. bench/ui/run.sh build/default/desktop/korvane_desktop
# The built page beside the executable (ui-dist in its build folder) is the one the bare window shows.
# With --map first, it shows instead where the memory of each process goes, beside the bare window's
# (with --map-page, beside the bare window showing the built page).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
map=()
case "${1:-}" in
  --map) map=(-); shift ;;
  --map-page) map=(- "$(dirname "$2")/ui-dist"); shift ;;
esac
app="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
webkit=$(pkg-config --cflags --libs webkit2gtk-4.1)
cc -O2 -o "$work/bare_window" "$here/bare_window.c" "$here/first_frame.c" $webkit
cc -O2 -shared -fPIC -o "$work/app_probe.so" "$here/app_probe.c" "$here/first_frame.c" $webkit -ldl
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
screen=(xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session --)
if [ ${#map[@]} -gt 0 ]; then
  "${screen[@]}" python3 "$here/memory_map.py" "$app" "$work/app_probe.so" "$work/bare_window" "${map[@]:1}"
else
  "${screen[@]}" python3 "$here/startup.py" "$app" "$work/app_probe.so" "$work/bare_window" \
    "$(dirname "$app")/ui-dist" "${2:-5}"
fi
