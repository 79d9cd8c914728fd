#!/usr/bin/env bash
# Configures and builds the program, its tests and benchmarks into build/ (or $VA_BUILD_DIR).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VA_BUILD_DIR:-$here/build}"
jobs="${VA_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Several checkouts of the project (git worktrees) share one cache: paths are hashed relative to the
# checkout, and the build folder's own path is left out of the hash.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

if [ -f "$here/web/package.json" ]; then
  (cd "$here/web" && npm run build --silent)
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VA_BUILD_TYPE:-RelWithDebInfo}" "$@"
cmake --build "$build" -j "$jobs"
