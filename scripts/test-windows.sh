#!/usr/bin/env bash
# Cross-builds platform/ and its tests for Windows with MinGW-w64 (posix threads, static) into
# build-windows/ (or $CORUPD_WINDOWS_BUILD_DIR) and runs them under Wine through CTest, in a
# private Wine prefix inside that folder. Needs no display.
#   scripts/test-windows.sh [ctest arguments]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/install-deps-hardening.sh" windows
build="${CORUPD_WINDOWS_BUILD_DIR:-$top/build-windows}"

cmake -S "$top/tests/windows" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$top/tests/windows/mingw-w64.cmake" >/dev/null
cmake --build "$build" -j "${CORUPD_JOBS:-2}"

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
# No Mono, Gecko or desktop menu entries: a console test needs none of them.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
# US English Windows, whatever the machine's locale: the tests' ANSI texts are Windows-1252.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: creating the Wine prefix $WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi
status=0
ctest --test-dir "$build" --output-on-failure "$@" || status=$?
wineserver -k 2>/dev/null || true
if [ "$status" -ne 0 ]; then exit "$status"; fi
echo "test-windows: platform/ passed its tests on Windows (Wine $(wine --version 2>/dev/null || echo '?'))"
