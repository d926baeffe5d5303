#!/usr/bin/env bash
# Cross-builds libdeflate for x86_64-w64-mingw32 as a static library, from Debian's libdeflate
# source of the version the host's libdeflate-dev has, so both builds pack and unpack with the
# same library and the Windows programs need no DLL for it.
#
#   scripts/build-libdeflate-windows.sh     build when needed; the last line is the folder
#                                           (include/libdeflate.h, lib/libdeflate.a, COPYING)
#
# It lives beside the Windows Qt, in ${CORUPD_QT_CACHE:-~/.cache/corupd}/<key>, where the key
# names the libdeflate source version, the MinGW compiler version and a hash of this script;
# the folder appears only when complete. A few seconds on two cores, once.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
. "$top/scripts/debian-source.sh"
say() { echo "build-libdeflate-windows: $*" >&2; }

"$top/scripts/install-deps.sh" >&2
"$top/scripts/install-deps-hardening.sh" windows >&2

target=x86_64-w64-mingw32
version="$(dpkg-query -W -f='${source:Version}' libdeflate-dev)"
ready() { [ -f "$prefix/lib/libdeflate.a" ] && [ -f "$prefix/include/libdeflate.h" ]; }
corupd_windows_library libdeflate "$version" "$top/scripts/build-libdeflate-windows.sh" ready
start=$SECONDS

mkdir -p "$work/src"
corupd_debian_source_apt "$work"
(cd "$work/src" && apt-get "${apt_opts[@]}" -q source --download-only "libdeflate=$version" >&2)
(cd "$work/src" && dpkg-source --no-check -x libdeflate_*.dsc libdeflate >/dev/null)

# libdeflate's own Makefile names a MinGW static library libdeflatestatic.lib (an ar archive).
make -C "$work/src/libdeflate" -j "${CORUPD_JOBS:-2}" CC="$target-gcc-posix" AR="$target-ar" \
  libdeflatestatic.lib >"$work/make.log" 2>&1 || { tail -30 "$work/make.log" >&2; exit 1; }

stage="$work/stage"
mkdir -p "$stage/include" "$stage/lib"
cp "$work/src/libdeflate/libdeflate.h" "$stage/include/"
cp "$work/src/libdeflate/libdeflatestatic.lib" "$stage/lib/libdeflate.a"
cp "$work/src/libdeflate/COPYING" "$stage/COPYING"
mv "$stage" "$prefix"
rm -rf "$work"
say "built libdeflate $version for $target in $((SECONDS - start)) s into $prefix"
echo "$prefix"
