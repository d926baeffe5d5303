#!/usr/bin/env bash
# Builds the fuzz targets of the PE, INI, ZIP and signature readers and of the Deflate walk with
# clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer into build-fuzz/ (or
# $CORUPD_FUZZ_BUILD_DIR), and runs each for SECONDS (default 60) from the committed seeds.
# Fails on any finding; the input that found it is left in the build folder as crash-*,
# leak-*, timeout-* or oom-*. Shrink it with
#   build-fuzz/fuzz/fuzz_NAME -minimize_crash=1 -runs=100000 crash-...
# and add it to the reader's tests, in a test named after what it shows.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
"$top/scripts/install-deps.sh"
"$top/scripts/install-deps-hardening.sh" fuzz
build="${CORUPD_FUZZ_BUILD_DIR:-$top/build-fuzz}"

# zip/, pe/ and platform/ get coverage and the sanitizers too; only the fuzz targets link libFuzzer's main.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
. "$top/scripts/compiler-cache.sh"
corupd_compiler_cache "$top"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${corupd_cmake_cache_args[@]}" \
  -DCORUPD_BUILD_FUZZ=ON -DCORUPD_BUILD_TESTS=OFF -DCORUPD_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j "${CORUPD_JOBS:-2}" --target fuzz_pe_version fuzz_ini fuzz_zip fuzz_deflate_join fuzz_authenticode

# The ZIP target writes and extracts every input: on a memory file system it runs about four
# times as many inputs in the same time.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
summary=()
run() { # name, seed folders...
  local name="$1"
  shift
  # The committed seeds stay as they are: new inputs go to a working corpus in the build.
  local corpus="$build/corpus-$name"
  mkdir -p "$corpus"
  local log="$build/fuzz_$name.log"
  echo "fuzz: $name for ${seconds}s"
  if (cd "$build" && "./fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus" "$@") >"$log" 2>&1; then
    local done
    done="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 | tr -s '[:space:]' ' ' || true)"
    local runs
    runs="$(awk '/^stat::number_of_executed_units/ {print $2}' "$log")"
    summary+=("$name: ${runs:-?} runs, ${done:-no final line}")
  else
    status=1
    tail -n 60 "$log"
    summary+=("$name: FINDING (see $log and the crash-* file in $build)")
  fi
}
run pe_version "$top/tests/fixtures/pe"
run ini "$top/fuzz/corpus/ini"
run zip "$top/fuzz/corpus/zip"
run deflate_join "$top/fuzz/corpus/deflate"
run authenticode "$top/fuzz/corpus/authenticode"

for line in "${summary[@]}"; do echo "fuzz: $line"; done
if [ "$status" -ne 0 ]; then
  echo "fuzz: a fuzz target found a fault"
  exit 1
fi
echo "fuzz: no finding in ${seconds}s per target"
