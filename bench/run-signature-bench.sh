#!/usr/bin/env bash
# Reads the signatures of a folder of signed programs with the tool's reader (corupd-sigcheck,
# one process, one file after another, as one worker of the window reads them) beside
# osslsigncode verify (one process per file, the same trust store) and, as the floor that any
# reader must hash through, sha256sum: time and throughput, best of several runs, files warm in
# the page cache. The folder: 50 copies of Wine's windowscodecs.dll (about 9 MB each, 474 MB),
# each signed with the test certificate (tests/support/make-signed-fixtures.sh), and the five
# signed demo programs.
#   bench/run-signature-bench.sh [build-folder]     (default: $CORUPD_BUILD_DIR or build/)
#   SIG_BENCH_RUNS=5 bench/run-signature-bench.sh  best of 5 runs instead of 3
# Needs openssl, osslsigncode (scripts/install-deps.sh) and Wine's DLLs
# (scripts/install-deps-hardening.sh windows).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${CORUPD_BUILD_DIR:-$top/build}}"
sigcheck="$build/tools/corupd-sigcheck"
demo_programs="$build/tools/corupd-demo-programs"
runs="${SIG_BENCH_RUNS:-3}"
big="${CORUPD_BENCH_BIG_PE:-/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/windowscodecs.dll}"
for f in "$sigcheck" "$demo_programs"; do
  [ -x "$f" ] || { echo "run-signature-bench: $f is missing; build it with: ninja -C $build" >&2; exit 1; }
done
[ -f "$big" ] || { echo "run-signature-bench: $big is missing (Wine's DLLs)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/corupd-sig-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$top/tests/support/make-signed-fixtures.sh" "$work/keys" >/dev/null
sign() {
  osslsigncode sign -certs "$work/keys/signer-chain.pem" -key "$work/keys/signer.key" -h sha256 \
    -in "$1" -out "$2" >/dev/null
}
mkdir -p "$work/demo" "$work/big" "$work/raw"
"$demo_programs" "$work/raw" >/dev/null
for f in "$work"/raw/*; do sign "$f" "$work/demo/$(basename "$f")"; done
sign "$big" "$work/big/CORBIG00.EXE"
for i in $(seq -w 1 49); do cp "$work/big/CORBIG00.EXE" "$work/big/CORBIG$i.EXE"; done

best() { # command... : the best wall time of $runs runs, in seconds
  local t best=""
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
ours() { "$sigcheck" --trust "$work/keys/ca-bundle.pem" "$1"/*; }
theirs() { for f in "$1"/*; do osslsigncode verify -CAfile "$work/keys/ca-bundle.pem" -in "$f"; done; }
floor() { sha256sum "$1"/*; }

# Every file must read as valid to both, or the comparison means nothing.
for folder in demo big; do
  bad=$("$sigcheck" --trust "$work/keys/ca-bundle.pem" "$work/$folder"/* | awk -F'\t' '$2 == 0 && $3 != "valid"' | wc -l)
  [ "$bad" -eq 0 ] || { echo "run-signature-bench: $bad files of $folder are not valid to us" >&2; exit 1; }
done

printf '| folder | files | MB | ours | osslsigncode verify | sha256sum | ours vs osslsigncode | ours, MB/s |\n'
printf '|---|---:|---:|---:|---:|---:|---:|---:|\n'
for folder in demo big; do
  cat "$work/$folder"/* >/dev/null # warm
  n=$(ls "$work/$folder" | wc -l)
  mb=$(du -cb "$work/$folder"/* | tail -1 | awk '{ printf "%.1f", $1 / 1e6 }')
  o=$(best ours "$work/$folder")
  t=$(best theirs "$work/$folder")
  s=$(best floor "$work/$folder")
  printf '| %s | %d | %s | %.3f s | %.3f s | %.3f s | %.2fx | %.0f |\n' "$folder" "$n" "$mb" "$o" "$t" "$s" \
    "$(echo "$t / $o" | bc -l)" "$(echo "$mb / $o" | bc -l)"
done
