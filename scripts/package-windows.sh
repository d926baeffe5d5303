#!/usr/bin/env bash
# Makes dist/corUPD-<version>-win64.zip from the Windows build: corUPD.exe, corupd-cli.exe
# (stripped, with libdeflate and OpenSSL's libcrypto inside), the Qt, SQLite and MinGW DLLs and
# Qt plug-ins they load, a read-me for Windows users and the licences. Beside the zip,
# dist/corUPD-<version>-win64-qt-source.tar holds the source of the Qt libraries shipped
# (Debian's qt6-base source package and the build script), as the LGPL asks of whoever hands out
# those libraries.
#   scripts/package-windows.sh        builds first (scripts/build-windows.sh)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORUPD_WINDOWS_BUILD_DIR:-$top/build-windows}"
"$top/scripts/build-windows.sh" >/dev/null
qt="$("$top/scripts/build-qt-windows.sh" --path)"
version="$(sed -n 's/^project(corUPD VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")"
qt_version="$(dpkg-query -W -f='${source:Version}' qt6-base-dev)"
name="corUPD-$version-win64"
dist="$top/dist"
stage="$(mktemp -d "${TMPDIR:-/tmp}/corupd-package.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
out="$stage/$name"
mkdir -p "$out/platforms" "$out/styles" "$out/sqldrivers" "$out/LICENSES"

strip=x86_64-w64-mingw32-strip
for exe in app/corUPD.exe cli/corupd-cli.exe; do
  "$strip" -o "$out/$(basename "$exe")" "$build/$exe"
done
for dll in Qt6Core Qt6Gui Qt6Widgets Qt6Sql sqlite3 libstdc++-6 libgcc_s_seh-1 libwinpthread-1; do
  cp "$qt/bin/$dll.dll" "$out/"
done
cp "$qt/plugins/platforms/qwindows.dll" "$out/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$out/styles/"
cp "$qt/plugins/sqldrivers/qsqlodbc.dll" "$qt/plugins/sqldrivers/qsqlite.dll" "$out/sqldrivers/"
# Without their symbol tables (Debian's libstdc++-6.dll alone carries 20 MB of them).
find "$out" -iname '*.dll' -exec "$strip" --strip-unneeded {} +

# Every DLL a shipped file imports is either shipped or part of Windows.
"$top/scripts/check-windows-dlls.sh" "$out" >/dev/null

sed -e "s/@VERSION@/$version/" -e "s/@QT_VERSION@/${qt_version%%+*}/" \
  "$top/packaging/windows/README-Windows.txt" | sed 's/$/\r/' >"$out/README-Windows.txt"
cp /usr/share/common-licenses/LGPL-3 "$out/LICENSES/LGPL-3.0.txt"
cp /usr/share/common-licenses/GPL-3 "$out/LICENSES/GPL-3.0.txt"
cp /usr/share/doc/libqt6core6/copyright "$out/LICENSES/Qt-copyright.txt"
cp /usr/share/doc/libsqlite3-0/copyright "$out/LICENSES/SQLite-copyright.txt"
cp "$("$top/scripts/build-libdeflate-windows.sh" | tail -n 1)/COPYING" "$out/LICENSES/libdeflate-COPYING.txt"
# libcrypto is inside the programs (Apache License 2.0, which asks for its text to go along).
cp "$("$top/scripts/build-openssl-windows.sh" | tail -n 1)/LICENSE.txt" "$out/LICENSES/OpenSSL-LICENSE.txt"
cp /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$out/LICENSES/MinGW-GCC-runtime-copyright.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$out/LICENSES/MinGW-w64-copyright.txt"
cat >"$out/LICENSES/QT-SOURCE.txt" <<TXT
The Qt libraries in this folder are Qt ${qt_version%%+*}, built unchanged from Debian's source
package qt6-base version $qt_version (apt-get source qt6-base=$qt_version on any Debian
mirror) with MinGW-w64 by corUPD's scripts/build-qt-windows.sh, which holds the whole configuration.
That source, with the build script, is handed out beside this zip as
$name-qt-source.tar. You may rebuild Qt from it (or use your own build of the same Qt
version) and put your Qt6*.dll files and plug-ins in place of these.
TXT
for f in "$out"/LICENSES/*.txt; do sed -i 's/$/\r/' "$f"; done

mkdir -p "$dist"
rm -f "$dist/$name.zip"
(cd "$stage" && zip -q -9 -r "$dist/$name.zip" "$name")

# The Corresponding Source of the Qt libraries shipped.
cache="${CORUPD_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corupd}"
srcdir="$(ls -d "$cache"/sources/qt6-base_"$qt_version"+sqlite3_* 2>/dev/null | head -n 1)"
if [ -n "$srcdir" ] && ls "$srcdir"/qt6-base_*.dsc >/dev/null 2>&1; then
  mkdir -p "$stage/$name-qt-source"
  cp "$srcdir"/qt6-base_* "$top/scripts/build-qt-windows.sh" "$stage/$name-qt-source/"
  (cd "$stage" && tar -cf "$dist/$name-qt-source.tar" "$name-qt-source")
  echo "package-windows: $dist/$name-qt-source.tar ($(du -h "$dist/$name-qt-source.tar" | cut -f1))"
else
  echo "package-windows: the qt6-base source package is not in $cache/sources;" \
       "hand out its source with the zip (apt-get source qt6-base=$qt_version)" >&2
fi
echo "package-windows: $dist/$name.zip ($(du -h "$dist/$name.zip" | cut -f1))"
unzip -l "$dist/$name.zip" | tail -n +4 | head -n -2 | awk '{print "  " $1 "  " $4}'
