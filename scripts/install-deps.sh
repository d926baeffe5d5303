#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the benchmarks need.
# Idempotent: runs apt-get update only when a package is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev libqt6sql6-sqlite libqt6sql6-odbc libgl-dev
  unixodbc-dev unixodbc tdsodbc libsqliteodbc
  zlib1g-dev libdeflate-dev libsqlite3-dev libssl-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth imagemagick x11-utils
  zip unzip p7zip-full pigz libdeflate-tools python3 sqlite3 time
  openssl osslsigncode sbsigntool libcurl4 bc ca-certificates
  fonts-dejavu-core fonts-dejavu-extra
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

top="$(cd "$(dirname "$0")/.." && pwd)"
if [ ${#missing[@]} -eq 0 ]; then
  "$top/scripts/install-osslsigncode.sh"
  "$top/scripts/fetch-signed-efi.sh" >/dev/null
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
"$top/scripts/install-osslsigncode.sh"
"$top/scripts/fetch-signed-efi.sh" >/dev/null
