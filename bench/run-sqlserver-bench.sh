#!/usr/bin/env bash
# Uploads and test-downloads large releases (10, 100 and 300 MiB by default) on the SQL Server
# that CORUPD_TEST_SQLSERVER names (host=...;port=...;user=...;password=...), the tool's way and
# as one blob through the same client, and prints each one's time, throughput and peak memory
# above the idle process; the tool's rows also give their throughput against the one blob's.
#   bench/run-sqlserver-bench.sh [build-folder]              (default: $CORUPD_BUILD_DIR or build/)
#   SQLSERVER_BENCH_MB=10,30 bench/run-sqlserver-bench.sh    other archive sizes
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${CORUPD_BUILD_DIR:-$top/build}}"
bench="$build/bench/bench_cloud_sqlserver"
sizes="${SQLSERVER_BENCH_MB:-10,100,300}"
if [ -z "${CORUPD_TEST_SQLSERVER:-}" ]; then
  echo "run-sqlserver-bench: skipped, CORUPD_TEST_SQLSERVER names no server (host=...;port=...;user=...;password=...)"
  exit 0
fi
if [ ! -x "$bench" ]; then
  echo "run-sqlserver-bench: $bench is missing; build it with: ninja -C $build bench_cloud_sqlserver" >&2
  exit 1
fi
out="$(mktemp "${TMPDIR:-/tmp}/corupd-sqlserver-bench.XXXXXX.json")"
log="$(mktemp "${TMPDIR:-/tmp}/corupd-sqlserver-bench.XXXXXX.log")"
trap 'rm -f "$out" "$log"' EXIT
if ! "$bench" --sizes-mb="$sizes" --ddl="$top/sql/sqlserver-cloud.sql" \
    --benchmark_out="$out" --benchmark_out_format=json >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
python3 - "$out" <<'PY'
import json, sys
runs = []
for r in json.load(open(sys.argv[1]))["benchmarks"]:
    op, size = r["name"].split("/")[:2]
    runs.append((size, op, r))
speed = {(size, op): r["MiB_per_s"] for size, op, r in runs if not r.get("error_occurred")}
print(f"{'size':>8} {'operation':<18} {'seconds':>8} {'MiB/s':>8} {'above idle MiB':>15} "
      f"{'x one blob':>11}  targets: ours < 16 MiB above idle, >= 0.9x one blob")
for size, op, r in runs:
    if r.get("error_occurred"):
        print(f"{size:>8} {op:<18} FAILED:")
        for line in r.get("error_message", "").splitlines():
            print(f"{'':>8}   {line}")
        continue
    ratio, verdict = "", ""
    if op.startswith("ours-"):
        blob = speed.get((size, op.replace("ours-", "one-blob-")))
        x = r["MiB_per_s"] / blob if blob else None
        ratio = f"{x:.2f}" if x is not None else "-"
        misses = []
        if r["above_idle_MiB"] >= 16:
            misses.append("memory")
        if x is not None and x < 0.9:
            misses.append("throughput")
        verdict = "met" if not misses else "missed: " + ", ".join(misses)
    print(f"{size:>8} {op:<18} {r['real_time'] / 1000:>8.2f} {r['MiB_per_s']:>8.1f} "
          f"{r['above_idle_MiB']:>15.1f} {ratio:>11}  {verdict}".rstrip())
PY
# The program's own word (a database it could not drop) would otherwise go with the log.
grep '^bench_cloud_sqlserver:' "$log" >&2 || true
