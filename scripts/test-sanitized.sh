#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into its own folder
# (build-sanitized/, or $CORUPD_SANITIZED_BUILD_DIR) and runs every test there, window tests
# included (offscreen). Any report stops the test program that made it, so ctest fails.
#   scripts/test-sanitized.sh [ctest arguments]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
build="${CORUPD_SANITIZED_BUILD_DIR:-$top/build-sanitized}"

# -O1 keeps the reports' stacks readable and builds faster than -O2; leaks are looked for too.
flags="-O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
. "$top/scripts/compiler-cache.sh"
corupd_compiler_cache "$top"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCORUPD_BUILD_BENCH=OFF "${corupd_cmake_cache_args[@]}" \
  -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j "${CORUPD_JOBS:-2}"

export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j 2 "$@"
echo "test-sanitized: every test passed under AddressSanitizer and UndefinedBehaviorSanitizer"
