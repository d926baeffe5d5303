#!/usr/bin/env bash
# Installs what the hardening stages need beyond scripts/install-deps.sh:
#   fuzz      clang with libFuzzer and the sanitizer runtimes, llvm-symbolizer for reports
#   windows   MinGW-w64 (posix threads), zlib and GoogleTest sources for it, and Wine
#   a11y      the accessibility bus and a Python client for it
#   bare      debootstrap, which makes the bare Debian that the README is followed on
# With no argument, all of them. Idempotent: runs apt-get update only when a package is missing.
set -euo pipefail

declare -A SETS=(
  [fuzz]="clang libclang-rt-14-dev llvm-14"
  [windows]="g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64 fonts-wine tcl dpkg-dev xz-utils"
  [a11y]="at-spi2-core dbus-x11 python3-pyatspi gir1.2-atspi-2.0"
  [bare]="debootstrap"
)
wanted=("$@")
if [ ${#wanted[@]} -eq 0 ]; then wanted=(fuzz windows a11y bare); fi

missing=()
for set in "${wanted[@]}"; do
  if [ -z "${SETS[$set]:-}" ]; then
    echo "install-deps-hardening: unknown set '$set' (fuzz, windows, a11y, bare)" >&2
    exit 2
  fi
  for p in ${SETS[$set]}; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps-hardening: all packages present (${wanted[*]})"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps-hardening: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
