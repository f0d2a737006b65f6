#!/usr/bin/env bash
# Sets up and builds what is missing, then starts the app.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
exec "$here/build/default/desktop/korvane_desktop" "$@"
