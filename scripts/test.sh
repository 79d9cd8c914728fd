#!/usr/bin/env bash
# Installs everything, builds, and runs every test: native tests through CTest, then the front
# end's tests (Vitest and the browser tests). Exits non-zero when any test fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VA_BUILD_DIR:-$here/build}"
jobs="${VA_JOBS:-$(nproc)}"

bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"

# Tests that need a display run under a virtual one of their own.
status=0
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  xvfb-run -a -s "-screen 0 1280x800x24" ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
else
  ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
fi

if [ -f "$here/web/package.json" ]; then
  (cd "$here/web" && npm test) || status=$?
fi
exit $status
