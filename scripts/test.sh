#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (window tests offscreen); ends with the
# time each of the three took.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
start=$SECONDS
"$top/scripts/install-deps.sh"
packages=$((SECONDS - start))
"$top/scripts/build.sh"
built=$((SECONDS - start - packages))
build="${CORUPD_BUILD_DIR:-$top/build}"
export QT_QPA_PLATFORM=offscreen
status=0
ctest --test-dir "$build" --output-on-failure -j 2 "$@" || status=$?
if [ -z "${CORUPD_TEST_SQLSERVER:-}" ]; then
  echo "test: the SQL Server cases were skipped (CORUPD_TEST_SQLSERVER is not set); they ran on the embedded store only."
fi
echo "test: packages ${packages}s, build ${built}s, tests $((SECONDS - start - packages - built))s"
exit "$status"
