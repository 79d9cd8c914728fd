#!/usr/bin/env bash
# Installs everything, builds and starts Velgan Atlas. Without a display it starts a virtual X
# display first and says so.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VA_BUILD_DIR:-$here/build}"

bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"

exe="$build/velgan-atlas"
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no DISPLAY is set; starting Velgan Atlas on a virtual X display (Xvfb)." >&2
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$exe" "$@"
fi
exec "$exe" "$@"
