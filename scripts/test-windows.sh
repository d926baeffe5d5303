#!/usr/bin/env bash
# The whole test suite on Windows: builds the project for Windows x64 (scripts/build-windows.sh,
# which builds its Qt first when the cache folder is missing) and runs every test program under
# Wine through CTest, window tests on Qt's offscreen platform, in a private Wine prefix inside
# the build folder. Needs no display. With CORUPD_TEST_SQLSERVER naming a server, the SQL
# Server cases run too, through Wine's ODBC and the host's FreeTDS, and so do the network fault
# cases, through the tests' fault relay running on the host (corupd-relay-host).
#   scripts/test-windows.sh [ctest arguments]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
start=$SECONDS
"$top/scripts/install-deps.sh"
"$top/scripts/install-deps-hardening.sh" windows
build="${CORUPD_WINDOWS_BUILD_DIR:-$top/build-windows}"
"$top/scripts/build-windows.sh"

# The tests' fault relay sits between the driver and the server. Under Wine the driver is the
# host's FreeTDS, whose sockets no Windows program can reach, so the relay runs on the host:
# corupd-relay-host (tests/support/FaultRelayHost.cpp), built by the host's compiler in a Linux
# build folder of its own, listening on 127.0.0.1 at a port of the system's choosing, which it
# prints. The test programs drive it through CORUPD_TEST_RELAY_HOST. It is stopped by its
# process id when this script ends, and ends by itself if the script is gone.
host_tools="$build/host-tools"
(
  . "$top/scripts/compiler-cache.sh"
  corupd_compiler_cache "$top"
  cmake -S "$top" -B "$host_tools" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORUPD_BUILD_BENCH=OFF "${corupd_cmake_cache_args[@]}" >/dev/null
  cmake --build "$host_tools" --target corupd-relay-host -j "${CORUPD_JOBS:-2}"
)
built=$SECONDS
relay_said="$build/relay-host.out"
"$host_tools/tests/corupd-relay-host" >"$relay_said" 2>&1 &
relay_pid=$!
trap 'kill "$relay_pid" 2>/dev/null || true' EXIT
relay_port=""
for _ in $(seq 100); do
  relay_port="$(sed -n 's/^port \([0-9][0-9]*\)$/\1/p' "$relay_said")"
  if [ -n "$relay_port" ] || ! kill -0 "$relay_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$relay_port" ]; then
  echo "test-windows: corupd-relay-host did not say its port within 10 s: $(cat "$relay_said")" >&2
  exit 1
fi
export CORUPD_TEST_RELAY_HOST="127.0.0.1:$relay_port"
echo "test-windows: the fault relay's host program listens on $CORUPD_TEST_RELAY_HOST"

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
