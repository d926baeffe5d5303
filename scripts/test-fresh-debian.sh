#!/usr/bin/env bash
# Follows the README on a bare Debian, as a new user would: a minbase chroot of this system's
# release, made by debootstrap from the archive the system's own apt sources name; a clone of
# the commit under test in it; and there exactly the README's two commands, the test command
# and the main job in its walk mode. Fails when either fails; prints the time of each part.
#   scripts/test-fresh-debian.sh [COMMIT]     (default: this clone's HEAD)
# Every package is installed inside the chroot each time, since a missing one is what this
# catches. Only downloads are kept between runs (debootstrap's and apt's packages, in
# ${CORUPD_QT_CACHE:-~/.cache/corupd}/fresh-debian), and the compiler cache is shared into the
# chroot, so that its build is warm. Needs root (debootstrap, chroot, mount).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
say() { echo "fresh-debian: $*"; }
if [ "$(id -u)" -ne 0 ]; then exec sudo --preserve-env "$0" "$@"; fi
. "$top/scripts/debian-archive.sh"

commit="$(git -C "$top" rev-parse --verify "${1:-HEAD}^{commit}")"
codename="$(corupd_debian_codename)"
archive="$(corupd_debian_archive "$codename")"
if [ -z "$codename" ] || [ -z "$archive" ]; then
  say "no apt source of this system serves its release '${codename:-unknown}'" >&2
  exit 1
fi
cache="${CORUPD_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corupd}"
ccache_dir="${CORUPD_CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/corupd/ccache}"
mkdir -p "$cache/fresh-debian/debootstrap" "$cache/fresh-debian/apt-archives" "$ccache_dir"

# Below /var/tmp rather than /tmp, which may be a memory file system or mounted nodev.
# findmnt escapes blanks in the paths it lists, and the check before removing the chroot
# compares them with its path: a folder with blanks is refused.
case "${CORUPD_FRESH_DEBIAN_DIR:-/var/tmp}" in
  *[[:space:]]*) say "CORUPD_FRESH_DEBIAN_DIR may not contain blanks" >&2; exit 2 ;;
esac
root="$(mktemp -d "${CORUPD_FRESH_DEBIAN_DIR:-/var/tmp}/corupd-fresh-debian.XXXXXX")"
mounted=()
mount_in() { # mount_in TARGET-IN-CHROOT MOUNT-ARGS...
  local target="$root$1"
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}
# Runs on every exit: ends what still runs inside the chroot (all of it started here), unmounts
# in reverse order, and removes the chroot only when nothing is mounted in it any more, so that
# a bound host folder (the caches) can never be deleted through it.
cleanup() {
  local status=$? p i left
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ]; then
      kill -KILL "${p#/proc/}" 2>/dev/null || true
    fi
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null ||
      say "could not unmount ${mounted[i]}" >&2
  done
  # What debootstrap mounts itself (proc, sys) stays when it is interrupted: deepest first.
  findmnt -rn -o TARGET | grep -F "$root/" | sort -r | while read -r left; do
    umount -l "$left" 2>/dev/null || true
  done || true
  left="$(findmnt -rn -o TARGET)"
  if grep -qF "$root" <<<"$left"; then
    say "something is still mounted below $root; it is left in place" >&2
    status=1
  else
    rm -rf "$root"
  fi
  rm -f "$root.debootstrap.log"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start=$SECONDS
say "making a minbase $codename in $root from $archive"
debootstrap --variant=minbase --cache-dir="$cache/fresh-debian/debootstrap" "$codename" "$root" \
  "$archive" >"$root.debootstrap.log" 2>&1 || {
  tail -n 30 "$root.debootstrap.log" >&2
  exit 1
}
# The same archives as this system: the release, its updates and its security fixes.
{
  echo "deb $archive $codename main"
  for suite in "$codename-updates" "$codename-security"; do
    a="$(corupd_debian_archive "$suite")"
    [ -z "$a" ] || echo "deb $a $suite main"
  done
} >"$root/etc/apt/sources.list"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
mount_in /dev/shm -t tmpfs tmpfs
mount_in /var/cache/apt/archives --bind "$cache/fresh-debian/apt-archives"
mount_in /root/.cache/corupd/ccache --bind "$ccache_dir"
git clone -q --no-local "$top" "$root/root/corupd"
git -C "$root/root/corupd" checkout -q --detach "$commit"
chroot_time=$((SECONDS - start))
say "chroot ready in ${chroot_time}s; commit $(git -C "$top" log -1 --format='%h %s' "$commit")"

# As a new user types them, in the clone, with nothing of this machine's environment but CI's
# warning policy: the same compile flags as the host's build, whose compiler cache then serves.
in_chroot() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb CORUPD_WERROR="${CORUPD_WERROR:-0}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c 'cd /root/corupd && "$@"' bash "$@"
}
step=$SECONDS
say "---- scripts/test.sh"
in_chroot scripts/test.sh
test_time=$((SECONDS - step))
step=$SECONDS
say "---- scripts/demo.sh --walk"
in_chroot scripts/demo.sh --walk
shots="$(find "$root/root/corupd/demo/screenshots" -name '*.png' | wc -l)"
if [ "$shots" -eq 0 ]; then
  say "the walk made no screenshot" >&2
  exit 1
fi
walk_time=$((SECONDS - step))
say "passed: chroot ${chroot_time}s, test command ${test_time}s (its split above)," \
  "walk ${walk_time}s ($shots screenshots); ${SECONDS}s in all"
