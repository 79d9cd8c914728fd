#!/usr/bin/env bash
# Builds the program and its native tests with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into a build folder of their own (build-san/, or $VA_SAN_BUILD_DIR), then runs every native test
# under a virtual display of its own. A developer's tool run before landing native changes; CI does
# not run it, as it would double CI's time. Extra arguments go to ctest (for example -R Account).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VA_SAN_BUILD_DIR:-$here/build-san}"
# The sanitized build is heavy on the processor and on memory; few jobs by default.
jobs="${VA_JOBS:-3}"

# -O1 keeps the tests' run time bearable with the checks in place. The function-type check is left
# out: clang 14 cannot lay out its data in front of the pieces it splits a coroutine into ("Cannot
# represent a difference across sections"), and every asynchronous task here is a coroutine.
flags="-O1 -fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
VA_BUILD_DIR="$build" VA_JOBS="$jobs" VA_BUILD_TYPE=Debug bash "$here/scripts/build.sh" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DVA_BUILD_BENCH=OFF

# Every finding stops its test with a stack. Leaks are not reported: GTK, WebKit and fontconfig
# keep process-wide caches for the life of the process, which would drown the program's own
# findings.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
fi
exec ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
