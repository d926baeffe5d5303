#!/usr/bin/env bash
# Makes sure osslsigncode can time-stamp by itself (-TSA-certs, from version 2.6 on), which the
# signature tests use to make a timestamped program without a time-stamping server. Bookworm
# has 2.5; bookworm-backports has 2.9, taken from the archive the system's apt sources name
# through a private apt state, so that those sources stay as they are. Idempotent.
set -euo pipefail
say() { echo "install-osslsigncode: $*"; }
# The whole help text first: a pipe into grep -q would close early and let osslsigncode die of
# SIGPIPE now and then, which read as "too old" and installed it again.
help="$(osslsigncode --help 2>&1 || true)"
case "$help" in *-TSA-certs*) exit 0 ;; esac
top="$(cd "$(dirname "$0")/.." && pwd)"
. "$top/scripts/debian-archive.sh"
codename="$(corupd_debian_codename)"
archive="$(corupd_debian_archive "$codename")"
if [ -z "$archive" ]; then
  say "no apt source of this system serves $codename, so $codename-backports cannot be found" >&2
  exit 1
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/apt/lists/partial" "$work/apt/sources.list.d"
cat >"$work/apt/sources.list.d/backports.sources" <<SOURCES
Types: deb
URIs: $archive
Suites: $codename-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
: >"$work/apt/sources.list"
apt_opts=(-o "Dir::State::Lists=$work/apt/lists" -o "Dir::Etc::SourceList=$work/apt/sources.list"
          -o "Dir::Etc::SourceParts=$work/apt/sources.list.d" -o "Dir::Cache::pkgcache="
          -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1")
apt-get "${apt_opts[@]}" -q update >/dev/null
(cd "$work" && apt-get "${apt_opts[@]}" -q download "osslsigncode/$codename-backports" >/dev/null)
# Its libraries (libcurl4, libssl3) are bookworm's own, which install-deps.sh installs.
$SUDO dpkg -i "$work"/osslsigncode_*.deb >/dev/null
say "installed $(osslsigncode --version 2>&1 | sed -n 1p)"
