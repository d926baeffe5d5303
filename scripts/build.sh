#!/usr/bin/env bash
# Configures and builds the project into build/ (or $CORUPD_BUILD_DIR).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORUPD_BUILD_DIR:-$top/build}"
. "$top/scripts/compiler-cache.sh"
corupd_compiler_cache "$top"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${corupd_cmake_cache_args[@]}" "$@" >/dev/null
cmake --build "$build" -j "${CORUPD_JOBS:-2}"
