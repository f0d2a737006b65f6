#!/usr/bin/env bash
# Installs what is missing (Debian packages, the UI's npm packages) and builds. Safe to run again:
# each step is skipped when its result is already up to date.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

mapfile -t wanted < <(grep -v '^\s*#' scripts/debian-packages.txt | sed '/^\s*$/d')
if ! command -v node >/dev/null 2>&1; then wanted+=(nodejs npm); fi
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's build tools (Vite) need Node.js 20.19 or later.
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "Node.js 20.19 or later is needed to build the page; found $(node --version)" >&2
  exit 1
fi

# npm packages, each folder from its own lock file: the page (ui), the JavaScript the core embeds
# at build time (core/js: the parser behind script limits), and the OpenAPI validator the export
# tests run.
for folder in ui core/js core/tests/export/validator core/tests/remote/s3rver; do
  [ -f "$folder/package-lock.json" ] || continue
  if [ ! -f "$folder/node_modules/.package-lock.json" ] || [ "$folder/package-lock.json" -nt "$folder/node_modules/.package-lock.json" ]; then
    (cd "$folder" && npm ci --no-audit --no-fund)
  fi
done

preset="${KORVANE_PRESET:-default}"
if [ ! -f "build/$preset/build.ninja" ]; then
  cmake --preset "$preset"
fi
cmake --build --preset "$preset"
