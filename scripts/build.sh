#!/usr/bin/env bash
# Configures and builds the program, its tests and benchmarks into build/ (or $VA_BUILD_DIR).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VA_BUILD_DIR:-$here/build}"
jobs="${VA_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

if [ -f "$here/web/package.json" ]; then
  (cd "$here/web" && npm run build --silent)
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VA_BUILD_TYPE:-RelWithDebInfo}" "$@"
cmake --build "$build" -j "$jobs"
