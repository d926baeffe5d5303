#!/usr/bin/env bash
# Cross-builds the Qt the Windows build links against: Qt 6.4.2 for x86_64-w64-mingw32 from
# Debian's qt6-base source, with a MinGW SQLite built from Debian's sqlite3 source.
#
#   scripts/build-qt-windows.sh          build when needed; the last line is the Qt folder
#   scripts/build-qt-windows.sh --path   only print the folder the current key names
#
# The result is a shared Qt (DLLs beside the programs, so a user can swap the LGPL-covered Qt
# libraries for their own builds) holding Core, Gui, Widgets, Sql (SQLite and ODBC drivers) and
# Test, the windows and offscreen platform plugins and the vista style. SQLite is one DLL,
# sqlite3.dll, installed with Qt: Qt's SQLite driver and the program open the same library, so
# the program can work on the handle behind Qt's connection.
#
# It lives outside the clone, in ${CORUPD_QT_CACHE:-~/.cache/corupd}/<key>, where the key names
# the Qt and SQLite source versions, the MinGW compiler version and a hash of this script. An
# installed Qt keeps absolute paths, so it is installed for that folder and only renamed into it
# when complete: a killed run leaves no half-built Qt behind. When the folder exists, nothing
# is done. Sources come from Debian's source packages (the versions of the host Qt and SQLite
# development packages, so host tools and target libraries match) through a private apt
# configuration; the system's apt sources are not changed.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
script="$top/scripts/build-qt-windows.sh"
jobs="${CORUPD_JOBS:-2}"
cache="${CORUPD_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corupd}"

path_only=0
if [ "${1:-}" = "--path" ]; then path_only=1; fi

say() { echo "build-qt-windows: $*" >&2; }
step_start=$SECONDS
step() {
  say "$1 done in $((SECONDS - step_start)) s"
  step_start=$SECONDS
}

if [ "$path_only" -eq 0 ]; then
  "$top/scripts/install-deps.sh" >&2
  "$top/scripts/install-deps-hardening.sh" windows >&2
fi

target=x86_64-w64-mingw32
cc="$target-gcc-posix"
cxx="$target-g++-posix"
qt_version="$(dpkg-query -W -f='${source:Version}' qt6-base-dev)"
sqlite_version="$(dpkg-query -W -f='${source:Version}' libsqlite3-dev)"
gcc_version="$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
script_hash="$(sha256sum "$script" | cut -c1-12)"
key="qt-${qt_version}_sqlite-${sqlite_version}_mingw-${gcc_version}_${script_hash}"
prefix="$cache/$key"

if [ "$path_only" -eq 1 ]; then
  echo "$prefix"
  exit 0
fi
if [ -f "$prefix/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
  say "Qt for Windows is ready in $prefix"
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
# One build per key at a time: a second run waits for the first, then finds the folder.
exec 9>"$cache/$key.lock"
flock 9
if [ -f "$prefix/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
  say "Qt for Windows is ready in $prefix"
  echo "$prefix"
  exit 0
fi
total_start=$SECONDS
say "building Qt $qt_version with SQLite $sqlite_version for $target (gcc $gcc_version) into $prefix"

# The work folder of an earlier run with the same key that was stopped is kept: its build
# resumes where it stopped.
work="$cache/$key.work"
mkdir -p "$work" "$cache/sources"

# --- sources --------------------------------------------------------------------------------
# A private apt state holding only Debian's source indexes: the same archives as the system's
# binary packages, with Types: deb-src.
srcdir="$cache/sources/qt6-base_${qt_version}+sqlite3_${sqlite_version}"
if [ ! -f "$srcdir/.complete" ]; then
  rm -rf "$srcdir"
  apt_dir="$work/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources.list.d" "$srcdir"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.list"
  else
    : >"$apt_dir/sources.list"
  fi
  apt_opts=(-o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Etc::SourceList=$apt_dir/sources.list"
            -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d" -o "Dir::Cache::pkgcache="
            -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1")
  apt-get "${apt_opts[@]}" -q update >&2
  (cd "$srcdir" && apt-get "${apt_opts[@]}" -q source --download-only \
      "qt6-base=$qt_version" "sqlite3=$sqlite_version" >&2)
  (cd "$srcdir" && dpkg-source --no-check -x qt6-base_*.dsc qtbase >/dev/null 2>&1 &&
     dpkg-source --no-check -x sqlite3_*.dsc sqlite >/dev/null 2>&1)
  touch "$srcdir/.complete"
  step "sources (apt-get source qt6-base=$qt_version sqlite3=$sqlite_version)"
fi

# Qt is installed as if into $prefix, but under a staging folder on the same file system; the
# finished tree is renamed into place at the end.
stage="$work/stage"
staged="$stage$prefix"
rm -rf "$stage"

# --- the MinGW toolchain, kept inside the Qt it belongs to ----------------------------------
toolchain="$work/mingw-w64-posix.cmake"
cat >"$toolchain" <<EOF
# 64-bit Windows with Debian's MinGW-w64, posix threads (std::thread, std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $target-windres)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/$target)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs built against this Qt run under Wine on Linux (tests, checks, the demo).
if(CMAKE_HOST_UNIX)
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
EOF

# --- SQLite ---------------------------------------------------------------------------------
# The amalgamation is generated on the host (it needs tclsh), then compiled into sqlite3.dll
# with the options Debian builds its libsqlite3 with, so both builds behave alike.
sqlite="$work/sqlite"
if [ ! -f "$sqlite/bin/sqlite3.dll" ]; then
  mkdir -p "$work/sqlite-host" "$sqlite/bin" "$sqlite/lib" "$sqlite/include"
  (cd "$work/sqlite-host" && "$srcdir/sqlite/configure" --disable-tcl >/dev/null &&
     make -j "$jobs" sqlite3.c sqlite3.h >/dev/null)
  sqlite_flags=(-O2 -fno-strict-aliasing -DSQLITE_THREADSAFE=1 -DSQLITE_SECURE_DELETE
    -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS
    -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
    -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ENABLE_JSON1
    -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25
    -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB
    -DSQLITE_MAX_VARIABLE_NUMBER=250000)
  # The amalgamation keeps its internals static, so the DLL exports the sqlite3_* API only.
  "$cc" "${sqlite_flags[@]}" -shared -static-libgcc -o "$sqlite/bin/sqlite3.dll" \
    "$work/sqlite-host/sqlite3.c" -Wl,--out-implib,"$sqlite/lib/libsqlite3.dll.a"
  cp "$work/sqlite-host/sqlite3.h" "$srcdir/sqlite/src/sqlite3ext.h" "$sqlite/include/"
  step "SQLite (sqlite3.dll)"
fi

# --- Qt -------------------------------------------------------------------------------------
# Debian's source has no bundled SQLite (the MinGW one above is used) and no wintab header
# (tablet events are off). direct2d stays on: without it Qt 6.4.2's windows plugin does not
# link (it still refers to the DirectWrite font database). Without OpenGL, dynamic GL must be
# turned off by name, or the windows plugin still compiles its software-GL test.
qtbuild="$work/qtbase-build"
cmake -S "$srcdir/qtbase" -B "$qtbuild" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=ON \
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF \
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
  -DFEATURE_tabletevent=OFF -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_doubleconversion=OFF \
  -DFEATURE_freetype=ON \
  -DFEATURE_sql=ON -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=ON -DFEATURE_sql_odbc=ON \
  -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF \
  -DFEATURE_sql_ibase=OFF \
  -DSQLite3_INCLUDE_DIR="$sqlite/include" -DSQLite3_LIBRARY="$sqlite/lib/libsqlite3.dll.a" \
  >"$work/qt-configure.log" 2>&1 || { tail -40 "$work/qt-configure.log" >&2; exit 1; }
grep -E "^(  )?(SQL|Sql|  SQLite|  ODBC|Windows|  Direct|  FreeType|Platform)" \
  "$qtbuild/config.summary" >&2 || true
step "Qt configure"

cmake --build "$qtbuild" -j "$jobs" >"$work/qt-build.log" 2>&1 ||
  { grep -B2 -A20 "FAILED" "$work/qt-build.log" | head -80 >&2; exit 1; }
step "Qt build"

DESTDIR="$stage" cmake --install "$qtbuild" >"$work/qt-install.log" 2>&1 ||
  { tail -20 "$work/qt-install.log" >&2; exit 1; }
# SQLite beside Qt: the project finds it there (find_package(SQLite3) searches the Qt prefix).
cp -r "$sqlite/bin" "$sqlite/lib" "$sqlite/include" "$staged/"
# The MinGW run-time DLLs the Qt DLLs and the programs built with this compiler import.
gcc_dir="$(dirname "$("$cxx" -print-libgcc-file-name)")"
cp "$gcc_dir/libstdc++-6.dll" "$gcc_dir/libgcc_s_seh-1.dll" \
   "/usr/$target/lib/libwinpthread-1.dll" "$staged/bin/"
# Keep the toolchain inside this Qt and let qt.toolchain.cmake load it from there, so the
# installed folder depends on nothing in the work folder.
cp "$toolchain" "$staged/lib/cmake/Qt6/mingw-w64-posix.cmake"
sed -i 's|^set(__qt_initially_configured_toolchain_file .*|set(__qt_initially_configured_toolchain_file "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-posix.cmake")|' \
  "$staged/lib/cmake/Qt6/qt.toolchain.cmake"
grep -q 'CMAKE_CURRENT_LIST_DIR}/mingw-w64-posix.cmake' "$staged/lib/cmake/Qt6/qt.toolchain.cmake" ||
  { say "could not point qt.toolchain.cmake at its MinGW toolchain"; exit 1; }
cat >"$staged/BUILD-INFO.txt" <<EOF
Qt $qt_version (Debian source package qt6-base) and SQLite $sqlite_version (Debian source
package sqlite3), cross-built for $target with $cxx $gcc_version by scripts/build-qt-windows.sh
(hash $script_hash). Shared libraries; licences of Qt: LGPL-3.0 / GPL-2.0 / GPL-3.0.
EOF
step "Qt install"

mv "$staged" "$prefix"
rm -rf "$work" "$cache/$key.lock"
say "Qt for Windows ready in $prefix ($(du -sh "$prefix" | cut -f1)) after $((SECONDS - total_start)) s in all"
echo "$prefix"
