#!/usr/bin/env bash
# The whole test suite on Windows: builds the project for Windows x64 (scripts/build-windows.sh,
# which builds its Qt first when the cache folder is missing) and runs every test program under
# Wine through CTest, window tests on Qt's offscreen platform, in a private Wine prefix inside
# the build folder. Needs no display. With CORUPD_TEST_SQLSERVER naming a server, the SQL
# Server cases run too, through Wine's ODBC and the host's FreeTDS.
#   scripts/test-windows.sh [ctest arguments]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
start=$SECONDS
"$top/scripts/install-deps.sh"
"$top/scripts/install-deps-hardening.sh" windows
build="${CORUPD_WINDOWS_BUILD_DIR:-$top/build-windows}"
"$top/scripts/build-windows.sh"
built=$SECONDS

source "$top/scripts/wine-env.sh"
corupd_wine_env "$build/wineprefix"
unset DISPLAY WAYLAND_DISPLAY
corupd_wine_prefix

# The commands that restart, stop and start the server or run SQL as its PostgreSQL superuser
# are the host's shell commands: Wine starts a Unix program but never sees how it ended, so the
# tests would take a stop for a failure and leave the server down. Those cases run on Linux.
for v in CORUPD_TEST_SQLSERVER_RESTART CORUPD_TEST_SQLSERVER_STOP CORUPD_TEST_SQLSERVER_START \
         CORUPD_TEST_SQLSERVER_PGSQL; do
  if [ -n "${!v:-}" ]; then
    echo "test-windows: $v is the host's shell command, which Wine cannot wait for; not used here"
    unset "$v"
  fi
done

# The signed programs the signature tests read: made by openssl and osslsigncode, which are host
# programs Wine cannot wait for, so here rather than by the tests. Made again (about a second)
# whenever the script that makes them has changed.
fixtures="$build/signed-fixtures"
flock "$fixtures.lock" bash "$top/tests/support/make-signed-fixtures.sh" "$fixtures"
export CORUPD_SIGNED_FIXTURES="Z:$fixtures"

status=0
ctest --test-dir "$build" --output-on-failure -j "${CORUPD_JOBS:-2}" "$@" || status=$?
wineserver -k 2>/dev/null || true
echo "test-windows: build $((built - start)) s, tests $((SECONDS - built)) s"
log="$build/Testing/Temporary/LastTest.log"
if [ -f "$log" ]; then
  echo "test-windows: cases passed $(grep -c '^\[       OK \]' "$log" || true)," \
       "skipped $(grep -c '^\[  SKIPPED \] .*([0-9]* ms)' "$log" || true)," \
       "failed $(grep -c '^\[  FAILED  \] .*([0-9]* ms)' "$log" || true)"
fi
if [ "$status" -ne 0 ]; then exit "$status"; fi
if [ -z "${CORUPD_TEST_SQLSERVER:-}" ]; then
  echo "test-windows: the SQL Server cases were skipped (CORUPD_TEST_SQLSERVER is not set)."
fi
echo "test-windows: the suite passed on Windows ($(wine --version 2>/dev/null || echo 'Wine ?'))"
