#!/usr/bin/env bash
# Uploads and test-downloads large releases (10, 100 and 300 MiB by default) on the SQL Server
# that CORUPD_TEST_SQLSERVER names (host=...;port=...;user=...;password=...), in one go: the
# tool's way (and its download once more without the unpacking, to tell the two apart); plain ODBC on the same client stack (data at execution up, SQLGetData down, with
# the server's length and SHA-256 read back: the stack's own limit); the plainest upload (one
# UPDATE of the stored row in autocommit); and one blob bound through Qt's ODBC driver. Prints
# each one's time (in its process, and of the whole process with its start and login), its
# throughput and peak memory above the idle process, and the tool's against the plain ODBC
# limit and the single update.
# When CORUPD_TEST_SQLSERVER_PGSQL holds a command that runs SQL from its standard input as the
# PostgreSQL superuser of a compatible server, the bench's release column is first set up as
# sql/babelfish-cloud-storage.sql sets it, and the tool's 100 MiB upload also runs with a "+"
# that joins varbinary bytes (as later compatible servers have it), made for the run and
# dropped after it.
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
plus="$(mktemp "${TMPDIR:-/tmp}/corupd-sqlserver-bench.XXXXXX.json")"
log="$(mktemp "${TMPDIR:-/tmp}/corupd-sqlserver-bench.XXXXXX.log")"
byteplus_made=""
undo_byteplus() {
  if [ -n "$byteplus_made" ]; then
    sh -c "$CORUPD_TEST_SQLSERVER_PGSQL" >/dev/null <<'SQL' || true
DROP OPERATOR IF EXISTS sys.+ (sys.bbf_varbinary, sys.bbf_varbinary);
DROP FUNCTION IF EXISTS sys.corupd_test_varbinary_join(sys.bbf_varbinary, sys.bbf_varbinary);
SQL
  fi
}
trap 'undo_byteplus; rm -f "$out" "$plus" "$log"' EXIT
storage=()
if [ -n "${CORUPD_TEST_SQLSERVER_PGSQL:-}" ]; then
  # A PostgreSQL-based server, set up as its users are told to set it up.
  storage=(--babelfish-storage="$top/sql/babelfish-cloud-storage.sql")
fi
if ! "$bench" --sizes-mb="$sizes" --ddl="$top/sql/sqlserver-cloud.sql" "${storage[@]}" \
    --benchmark_out="$out" --benchmark_out_format=json >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
echo '{"benchmarks": []}' >"$plus"
if [ -n "${CORUPD_TEST_SQLSERVER_PGSQL:-}" ]; then
  sh -c "$CORUPD_TEST_SQLSERVER_PGSQL" >/dev/null <<'SQL'
CREATE FUNCTION sys.corupd_test_varbinary_join(sys.bbf_varbinary, sys.bbf_varbinary)
  RETURNS sys.bbf_varbinary AS 'byteacat' LANGUAGE internal IMMUTABLE STRICT;
CREATE OPERATOR sys.+ (LEFTARG = sys.bbf_varbinary, RIGHTARG = sys.bbf_varbinary,
  FUNCTION = sys.corupd_test_varbinary_join);
SQL
  byteplus_made=yes
  if ! "$bench" --sizes-mb=100 --ops=ours-upload,raw-upload --label=@byte-plus \
      --ddl="$top/sql/sqlserver-cloud.sql" "${storage[@]}" \
      --benchmark_out="$plus" --benchmark_out_format=json >>"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
fi
python3 - "$out" "$plus" <<'PY'
import json, sys
runs = []
for path in sys.argv[1:]:
    for r in json.load(open(path))["benchmarks"]:
        op, size = r["name"].split("/")[:2]
        runs.append((size, op, r))
speed = {(size, op): r["MiB_per_s"] for size, op, r in runs if not r.get("error_occurred")}
whole = {(size, op): r["process_s"] for size, op, r in runs if not r.get("error_occurred")}
print(f"{'size':>8} {'operation':<28} {'seconds':>8} {'MiB/s':>8} {'process s':>9} "
      f"{'above idle MiB':>15} {'x archive':>10} {'x raw':>6} {'x single':>8} {'x single, process':>17}")
print("seconds: the operation in its process; process s: the whole process, its start and login "
      "included; x raw: against the tool's unit in plain ODBC; x single: against one UPDATE in "
      "autocommit (in-process, and whole process); ours-fetch: the tool's download up to the "
      "archive saved, without the unpacking, against the same raw download")
print("targets for ours: memory <= 1.15 x archive above idle; upload >= 0.75 x raw, "
      "download (with unpacking) >= 0.5 x raw; the byte-plus server no slower than the plain one")
for size, op, r in runs:
    if r.get("error_occurred"):
        print(f"{size:>8} {op:<28} FAILED:")
        for line in r.get("error_message", "").splitlines():
            print(f"{'':>8}   {line}")
        continue
    mem = r["above_idle_MiB"] / r["archive_MiB"] if r["archive_MiB"] else 0
    ratio, single, singleWhole, verdict = "", "", "", ""
    if op.startswith("ours-"):
        base, _, label = op.partition("@")
        suffix = ("@" + label) if label else ""
        rawOp = "raw-download" if base == "ours-fetch" else base.replace("ours-", "raw-")
        raw = speed.get((size, rawOp + suffix))
        x = r["MiB_per_s"] / raw if raw else None
        ratio = f"{x:.2f}" if x is not None else "-"
        if "upload" in base:
            s1 = speed.get((size, "raw-single-update" + suffix))
            w1 = whole.get((size, "raw-single-update" + suffix))
            single = f"{r['MiB_per_s'] / s1:.2f}" if s1 else "-"
            singleWhole = f"{w1 / r['process_s']:.2f}" if w1 else "-"
        misses = []
        if mem > 1.15:
            misses.append("memory")
        need = 0.75 if "upload" in base else 0.5
        if x is not None and x < need:
            misses.append("throughput")
        if label:
            plain = speed.get((size, base))
            if plain and r["MiB_per_s"] < 0.9 * plain:
                misses.append("slower than the plain server")
        verdict = "met" if not misses else "missed: " + ", ".join(misses)
    print(f"{size:>8} {op:<28} {r['real_time'] / 1000:>8.2f} {r['MiB_per_s']:>8.1f} "
          f"{r['process_s']:>9.2f} {r['above_idle_MiB']:>15.1f} {mem:>10.2f} {ratio:>6} "
          f"{single:>8} {singleWhole:>17}  {verdict}".rstrip())
PY
# The program's own word (a database it could not drop) would otherwise go with the log.
grep '^bench_cloud_sqlserver:' "$log" >&2 || true
