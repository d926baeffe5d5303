#!/usr/bin/env bash
# Builds the whole project for Windows x64 into build-windows/ (or $CORUPD_WINDOWS_BUILD_DIR):
# corUPD.exe, corupd-cli.exe, the tools and every test program, with the Qt, SQLite and MinGW
# DLLs beside them. Builds that Qt first when its cache folder is missing
# (scripts/build-qt-windows.sh; about 20 to 40 minutes on two cores, once), and libdeflate
# (scripts/build-libdeflate-windows.sh; seconds).
#   scripts/build-windows.sh [cmake options]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORUPD_WINDOWS_BUILD_DIR:-$top/build-windows}"
qt="$("$top/scripts/build-qt-windows.sh" | tail -n 1)"
libdeflate="$("$top/scripts/build-libdeflate-windows.sh" | tail -n 1)"
start=$SECONDS
# A build folder configured against another Qt (an older key) starts afresh.
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -qF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$qt/lib/cmake/Qt6/qt.toolchain.cmake" "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
fi
. "$top/scripts/compiler-cache.sh"
corupd_compiler_cache "$top"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" "${corupd_cmake_cache_args[@]}" \
  -DLIBDEFLATE_INCLUDE_DIR="$libdeflate/include" -DLIBDEFLATE_LIBRARY="$libdeflate/lib/libdeflate.a" \
  -DCORUPD_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build" -j "${CORUPD_JOBS:-2}"
# No program may need a DLL that only Wine provides.
"$top/scripts/check-windows-dlls.sh" "$build/app" "$build/cli" "$build/tools" "$build/tests" \
  "$build/tests/windows" >/dev/null
echo "build-windows: built into $build in $((SECONDS - start)) s (Qt: $qt)"
