#!/usr/bin/env bash
# Builds the whole project for Windows x64 into build-windows/ (or $CORUPD_WINDOWS_BUILD_DIR):
# corUPD.exe, corupd-cli.exe, the tools and every test program, with the Qt, SQLite and MinGW
# DLLs beside them. Builds that Qt first when its cache folder is missing
# (scripts/build-qt-windows.sh; about 20 to 40 minutes on two cores, once), libdeflate
# (scripts/build-libdeflate-windows.sh; seconds) and OpenSSL's libcrypto and libssl
# (scripts/build-openssl-windows.sh; about two minutes, once).
#   scripts/build-windows.sh [cmake options]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORUPD_WINDOWS_BUILD_DIR:-$top/build-windows}"
qt="$("$top/scripts/build-qt-windows.sh" | tail -n 1)"
libdeflate="$("$top/scripts/build-libdeflate-windows.sh" | tail -n 1)"
openssl="$("$top/scripts/build-openssl-windows.sh" | tail -n 1)"
start=$SECONDS
# A build folder configured against another Qt (an older key) starts afresh. The Qt toolchain
# searches only below the folders it is given: OpenSSL's is added to them
# (QT_ADDITIONAL_PACKAGES_PREFIX_PATH), where FindOpenSSL finds lib/libcrypto.a and lib/libssl.a.
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -qF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$qt/lib/cmake/Qt6/qt.toolchain.cmake" "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
fi
# One that found another libcrypto (an older key) looks for it again.
openssl_reset=()
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -qF "OPENSSL_INCLUDE_DIR:PATH=$openssl/include" "$build/CMakeCache.txt"; then
  openssl_reset=(-U LIB_EAY -U SSL_EAY -U OPENSSL_INCLUDE_DIR)
fi
. "$top/scripts/compiler-cache.sh"
corupd_compiler_cache "$top"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${openssl_reset[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" "${corupd_cmake_cache_args[@]}" \
  -DLIBDEFLATE_INCLUDE_DIR="$libdeflate/include" -DLIBDEFLATE_LIBRARY="$libdeflate/lib/libdeflate.a" \
  -DQT_ADDITIONAL_PACKAGES_PREFIX_PATH="$openssl" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DCORUPD_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build" -j "${CORUPD_JOBS:-2}"
# No program may need a DLL that only Wine provides.
"$top/scripts/check-windows-dlls.sh" "$build/app" "$build/cli" "$build/tools" "$build/tests" \
  "$build/tests/windows" >/dev/null
echo "build-windows: built into $build in $((SECONDS - start)) s (Qt: $qt)"
