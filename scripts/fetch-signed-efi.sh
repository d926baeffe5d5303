#!/usr/bin/env bash
# Fetches real signed PE files from Debian's packages for the signature reader's cross-check
# (tests/pe/crosscheck-signatures.sh): shim (signed by Microsoft), its helpers, GRUB,
# fwupd and the kernel image (signed by Debian). The packages are downloaded and unpacked into
# a cache folder, never installed. Prints the folder. Idempotent.
#   scripts/fetch-signed-efi.sh
set -euo pipefail
cache="${CORUPD_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corupd}"
kernel="$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')"
packages=(shim-signed shim-helpers-amd64-signed grub-efi-amd64-signed fwupd-amd64-signed)
[ -n "$kernel" ] && packages+=("$kernel")
versions="$(apt-cache policy "${packages[@]}" | awk '/Candidate:/ { print $2 }' | tr '\n' ' ')"
folder="$cache/signed-efi-$(echo "${packages[*]} $versions" | sha256sum | cut -c1-12)"
if [ -f "$folder/ready" ]; then echo "$folder"; exit 0; fi
mkdir -p "$cache"
exec 9>"$folder.lock"
flock 9
if [ -f "$folder/ready" ]; then echo "$folder"; exit 0; fi
work="$folder.work"
rm -rf "$work" "$folder"
mkdir -p "$work/debs" "$work/files"
(cd "$work/debs" && apt-get -q -o APT::Sandbox::User=root download "${packages[@]}" >/dev/null)
for deb in "$work"/debs/*.deb; do
  dpkg-deb -x "$deb" "$work/tree"
done
# Only the signed PE files: EFI images and the kernel.
find "$work/tree" -type f \( -name '*.efi.signed' -o -name 'vmlinuz-*' \) -exec cp {} "$work/files/" \;
mv "$work/files" "$folder"
rm -rf "$work"
echo ready >"$folder/ready"
echo "$folder"
