#!/usr/bin/env bash
# Packs and unpacks real binaries with the tool's ZIP writer and reader, on all its threads and
# on one, beside Info-ZIP zip -6, pigz -6 with as many threads as ours, libdeflate-gzip -6 (the
# library ours packs with, on one thread, whole-file), unzip and libdeflate-gunzip: time,
# throughput, size and each program's peak memory. Inputs: the system's shared libraries and
# programs (ELF) concatenated to about 1, 30 and 200 MB, and, when Wine is installed, Wine's
# Windows DLLs and programs (PE, as the tool packs) concatenated to 105 MB.
#   bench/run-zip-bench.sh [build-folder]     (default: $CORUPD_BUILD_DIR or build/)
#   ZIP_BENCH_RUNS=5 bench/run-zip-bench.sh   best of 5 runs instead of 3
#   ZIP_BENCH_THREADS=4 ...                   threads for ours and pigz (default: the cores, at
#                                             most 8, as the writer chooses by itself)
# Needs zip, unzip, pigz, libdeflate-tools, python3 and GNU time (scripts/install-deps.sh).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${CORUPD_BUILD_DIR:-$top/build}}"
cli="$build/bench/bench_zip_cli"
runs="${ZIP_BENCH_RUNS:-3}"
cores="$(nproc)"
threads="${ZIP_BENCH_THREADS:-$((cores < 8 ? cores : 8))}"
if [ ! -x "$cli" ]; then
  echo "run-zip-bench: $cli is missing; build it with: ninja -C $build bench_zip_cli" >&2
  exit 1
fi
for tool in zip unzip pigz libdeflate-gzip libdeflate-gunzip python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run-zip-bench: $tool is not installed" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/corupd-zip-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Real binaries, in a fixed order so every run packs the same bytes.
elf="$work/elf.txt"
find /usr/lib/x86_64-linux-gnu /usr/lib /usr/bin -maxdepth 1 -type f -size +64k 2>/dev/null \
  | LC_ALL=C sort > "$elf"
pe="$work/pe.txt"
find /usr/lib/x86_64-linux-gnu/wine/x86_64-windows -maxdepth 1 -type f \( -name '*.dll' -o -name '*.exe' \) \
  -size +16k 2>/dev/null | LC_ALL=C sort > "$pe" || true
make_input() { # list size-in-bytes file
  xargs -d '\n' cat < "$1" 2>/dev/null | head -c "$2" > "$3" || true
  [ "$(stat -c %s "$3")" -eq "$2" ] || { echo "run-zip-bench: not enough binaries for $2 bytes" >&2; exit 1; }
}
items=("elf-1MB:$elf:1000000" "elf-30MB:$elf:30000000" "elf-200MB:$elf:200000000")
if [ "$(xargs -d '\n' cat < "$pe" 2>/dev/null | head -c 105000000 | wc -c)" -eq 105000000 ]; then
  items+=("pe-105MB:$pe:105000000")
else
  echo "run-zip-bench: no Wine DLLs (scripts/install-deps-hardening.sh windows): the PE input is left out" >&2
fi

# Wall and CPU seconds (user + system) and peak memory (max RSS, KiB) of one command. GNU time
# takes the peak: a child of Python would count Python's own pages from before its exec.
timer='
import os, subprocess, sys, tempfile, time
with tempfile.NamedTemporaryFile("r") as rss:
    t0 = time.perf_counter()
    p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss.name] + sys.argv[1:],
                         stdout=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0) # the usage of time and of the command it waited for
    t1 = time.perf_counter()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit("run-zip-bench: %s failed" % " ".join(sys.argv[1:]))
    print("%.4f %.4f %d" % (t1 - t0, ru.ru_utime + ru.ru_stime, int(rss.read().split()[-1])))
'
timed() { python3 -c "$timer" "$@"; }
# Keeps the smaller of two "wall cpu rss" triples, field by field.
best() { if [ -z "$1" ]; then echo "$2"; else
  awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " ");
    printf "%.4f %.4f %d", (y[1] < x[1] ? y[1] : x[1]), (y[2] < x[2] ? y[2] : x[2]),
      (y[3] < x[3] ? y[3] : x[3]) }'; fi; }
field() { echo "$1" | cut -d' ' -f"$2"; }
mbps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", (s > 0 ? b / s / 1e6 : 0) }'; }
pct() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.2f%%", (a - b) * 100 / b }'; }
mib() { awk -v k="$(field "$1" 3)" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }
row() { # name bytes "wall cpu rss" [archive-bytes]
  printf '  %-26s %7.3fs %7s MB/s  cpu %7.3fs  peak %5s MiB' "$1" "$(field "$3" 1)" \
    "$(mbps "$2" "$(field "$3" 1)")" "$(field "$3" 2)" "$(mib "$3")"
  [ -z "${4:-}" ] || printf '  archive %10s bytes' "$4"
  echo
}

echo "corUPD ZIP benchmark: best of $runs interleaved runs, $cores cores, $threads threads for ours and pigz, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "inputs: $(wc -l < "$elf") system binaries (elf-*), $(wc -l < "$pe") Wine PE files (pe-*), concatenated; everything at level 6"
echo "throughput = input bytes / wall time; cpu = user + system time; peak = the process's max RSS"
echo "pigz and libdeflate-gzip write gzip, whose wrapper is about 100 bytes smaller than a one-entry ZIP's"

summary="$work/summary.txt"
for item in "${items[@]}"; do
  label="${item%%:*}"; rest="${item#*:}"; list="${rest%%:*}"; size="${rest##*:}"
  in="$work/input-$label.bin"
  make_input "$list" "$size" "$in"
  cat "$in" > /dev/null # into the page cache for every packer

  par="$work/par-$label.zip"; one="$work/one-$label.zip"; theirs="$work/zip-$label.zip"
  gz="$in.gz"; ldgz="$work/ld-$label.bin.gz"
  out_ours="$work/out-ours"; out_unzip="$work/out-unzip"
  p_par=""; p_one=""; p_zip=""; p_pigz=""; p_ld=""; x_ours=""; x_unzip=""; x_ld=""
  for _ in $(seq "$runs"); do
    rm -f "$par" "$one" "$theirs" "$gz" "$ldgz" # zip would update an existing archive
    p_par=$(best "$p_par" "$(timed "$cli" pack --threads "$threads" "$par" "$in" 6)")
    p_one=$(best "$p_one" "$(timed "$cli" pack --threads 1 "$one" "$in" 6)")
    p_zip=$(best "$p_zip" "$(timed zip -6 -q -j "$theirs" "$in")")
    p_pigz=$(best "$p_pigz" "$(timed pigz -6 -p "$threads" -k -f -q "$in")")
    p_ld=$(best "$p_ld" "$(timed sh -c 'exec libdeflate-gzip -6 -c "$1" > "$2"' sh "$in" "$ldgz")")
    rm -rf "$out_ours" "$out_unzip" "${ldgz%.gz}"
    x_ours=$(best "$x_ours" "$(timed "$cli" extract "$par" "$out_ours")")
    x_unzip=$(best "$x_unzip" "$(timed unzip -o -q "$par" -d "$out_unzip")")
    x_ld=$(best "$x_ld" "$(timed libdeflate-gunzip -f -k "$ldgz")")
  done
  cmp -s "$in" "$out_ours/$(basename "$in")" || { echo "run-zip-bench: our extraction differs" >&2; exit 1; }
  cmp -s "$in" "$out_unzip/$(basename "$in")" || { echo "run-zip-bench: unzip's extraction differs" >&2; exit 1; }
  cmp -s "$in" "${ldgz%.gz}" || { echo "run-zip-bench: libdeflate-gunzip's output differs" >&2; exit 1; }
  unzip -tqq "$one" >/dev/null || { echo "run-zip-bench: the one-thread archive is damaged" >&2; exit 1; }
  s_par=$(stat -c %s "$par"); s_one=$(stat -c %s "$one"); s_zip=$(stat -c %s "$theirs")
  s_pigz=$(stat -c %s "$gz"); s_ld=$(stat -c %s "$ldgz")

  echo
  echo "$label ($size bytes)"
  row "pack ours, $threads threads" "$size" "$p_par" "$s_par"
  row "pack ours, 1 thread" "$size" "$p_one" "$s_one"
  row "pack zip -6" "$size" "$p_zip" "$s_zip"
  row "pack pigz -6 -p $threads" "$size" "$p_pigz" "$s_pigz"
  row "pack libdeflate-gzip -6" "$size" "$p_ld" "$s_ld"
  row "unpack ours" "$size" "$x_ours"
  row "unpack unzip" "$size" "$x_unzip"
  row "unpack libdeflate-gunzip" "$size" "$x_ld"
  w_par=$(field "$p_par" 1); w_x=$(field "$x_ours" 1)
  echo "  pack: ours on $threads threads at $(ratio "$(field "$p_zip" 1)" "$w_par") zip -6's throughput," \
    "$(ratio "$(field "$p_pigz" 1)" "$w_par") pigz's, $(ratio "$(field "$p_ld" 1)" "$w_par") libdeflate-gzip's;" \
    "size $(pct "$s_par" "$s_zip") against zip -6"
  echo "  unpack: ours at $(ratio "$(field "$x_unzip" 1)" "$w_x") unzip's throughput," \
    "$(ratio "$(field "$x_ld" 1)" "$w_x") libdeflate-gunzip's"
  printf '| %s | %.3f s | %.3f s | %.3f s | %.3f s | %.3f s | %s | %s | %s | %s | %.3f s | %.3f s | %.3f s | %s | %s |\n' "$label" \
    "$w_par" "$(field "$p_one" 1)" "$(field "$p_zip" 1)" "$(field "$p_pigz" 1)" "$(field "$p_ld" 1)" \
    "$(ratio "$(field "$p_zip" 1)" "$w_par")" "$(pct "$s_par" "$s_zip")" "$(pct "$s_pigz" "$s_zip")" \
    "$(mib "$p_par") / $(mib "$p_one") / $(mib "$p_zip") / $(mib "$p_pigz") / $(mib "$p_ld") MiB" \
    "$w_x" "$(field "$x_unzip" 1)" "$(field "$x_ld" 1)" "$(ratio "$(field "$x_unzip" 1)" "$w_x")" \
    "$(mib "$x_ours") / $(mib "$x_unzip") / $(mib "$x_ld") MiB" \
    >> "$summary"
  rm -rf "$out_ours" "$out_unzip" "$gz" "$ldgz" "${ldgz%.gz}" "$in"
done

idle_kib=$(field "$(timed "$cli" idle)" 3)
echo
echo "ours idle: $(awk -v k="$idle_kib" 'BEGIN { printf "%.1f", k / 1024 }') MiB max RSS (the program without packing)"
echo
echo "| input | pack ours, $threads threads | ours, 1 thread | zip -6 | pigz -6 -p $threads | libdeflate-gzip -6 | pack speed vs zip -6 | size vs zip -6 | pigz size vs zip -6 | pack peak memory (ours $threads / ours 1 / zip / pigz / libdeflate-gzip) | unpack ours | unzip | libdeflate-gunzip | unpack speed vs unzip | unpack peak memory (ours / unzip / libdeflate-gunzip) |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
cat "$summary"
