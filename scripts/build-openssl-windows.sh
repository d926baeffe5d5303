#!/usr/bin/env bash
# Cross-builds OpenSSL's libcrypto and libssl for x86_64-w64-mingw32 as static libraries, from
# Debian's openssl source of the version the host's libssl-dev has (or, when the archive no
# longer holds that source, the newest of its upstream series that it holds), so both builds
# read signatures with the same library and the Windows programs need no DLL for it. libssl
# reads the certificate a SQL Server shows, to say why it was refused.
#
#   scripts/build-openssl-windows.sh     build when needed; the last line is the folder
#                                        (include/openssl/*.h, lib/libcrypto.a, lib/libssl.a,
#                                        LICENSE.txt)
#
# It lives beside the Windows Qt, in ${CORUPD_QT_CACHE:-~/.cache/corupd}/<key>, where the key
# names the openssl source version, the MinGW compiler version and a hash of this script; the
# folder appears only when complete. About two minutes on two cores, once (113 s measured).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
. "$top/scripts/debian-source.sh"
say() { echo "build-openssl-windows: $*" >&2; }

"$top/scripts/install-deps.sh" >&2
"$top/scripts/install-deps-hardening.sh" windows >&2

target=x86_64-w64-mingw32
version="$(dpkg-query -W -f='${source:Version}' libssl-dev)"
ready() { [ -f "$prefix/lib/libcrypto.a" ] && [ -f "$prefix/lib/libssl.a" ] &&
          [ -f "$prefix/include/openssl/opensslv.h" ]; }
corupd_windows_library openssl "$version" "$top/scripts/build-openssl-windows.sh" ready
start=$SECONDS

mkdir -p "$work/src"
corupd_debian_source_apt "$work"
# A machine that has not taken the archive's newest security update may have a version whose
# source the archive no longer holds: then the newest it holds of the same upstream series
# (3.0.x), which reads signatures the same way, is built under its own key.
available="$(apt-cache "${apt_opts[@]}" showsrc openssl 2>/dev/null | awk '/^Version:/ { print $2 }')"
if ! grep -qxF "$version" <<<"$available"; then
  series="$(sed -E 's/^([0-9]+\.[0-9]+)\..*/\1/' <<<"$version")"
  newest=""
  while read -r v; do
    case "$v" in "$series".*) ;; *) continue ;; esac
    if [ -z "$newest" ] || dpkg --compare-versions "$v" gt "$newest"; then newest="$v"; fi
  done <<<"$available"
  if [ -z "$newest" ]; then
    say "Debian's archive holds no openssl $series.x source (the host has $version)"
    exit 1
  fi
  say "the archive no longer holds openssl $version's source (the host's); taking $newest"
  version="$newest"
  rm -rf "$work"
  corupd_windows_library openssl "$version" "$top/scripts/build-openssl-windows.sh" ready
  mkdir -p "$work/src"
  corupd_debian_source_apt "$work"
fi
# Debian's archive keeps the upstream tarball of a security update longer than its packaging
# files: without them, the tarball alone (apt checked it against Debian's source index). Debian's
# patches touch its own build targets and defaults, none of which this build uses.
(cd "$work/src" && apt-get "${apt_opts[@]}" -q source --download-only "openssl=$version" >&2) ||
  (cd "$work/src" && apt-get "${apt_opts[@]}" -q source --download-only --tar-only \
     "openssl=$version" >&2)
if ls "$work/src"/openssl_*.dsc >/dev/null 2>&1; then
  (cd "$work/src" && dpkg-source --no-check -x openssl_*.dsc openssl >/dev/null)
else
  say "Debian's packaging of openssl $version is not in the archive; building its upstream tarball"
  mkdir -p "$work/src/openssl"
  tar -xzf "$work/src"/openssl_*.orig.tar.gz -C "$work/src/openssl" --strip-components=1
fi

# What reading Authenticode needs: PKCS#7 and CMS, X.509 chains, RSA, ECDSA, the SHA digests
# and RFC 3161 timestamps; and TLS 1.2 and 1.3 (no SSL 3, no DTLS) for the handshake that
# shows a server's certificate. No engines or loadable modules
# (no DLL to ship, nothing loaded from a path fixed at build time), and no configuration file
# read at start-up: a Windows machine's openssl.cnf has no say in what the programs accept.
# The assembly is kept: the signature reader hashes whole program files.
src="$work/src/openssl"
options=(no-shared no-module no-engine no-dso no-tests no-autoload-config
         no-ssl no-dtls no-srp no-psk no-srtp no-sctp no-comp no-ktls no-ui-console
         no-async no-legacy no-ocsp no-cmp no-ct no-padlockeng no-capieng no-loadereng
         no-gost no-idea no-mdc2 no-rc5 no-seed no-sm2 no-sm3 no-sm4 no-whirlpool no-siphash
         no-aria no-bf no-cast no-camellia no-des no-rc4 no-md4 no-rmd160 no-scrypt no-ocb
         no-siv no-chacha no-poly1305 no-blake2 no-ec2m)
(cd "$src" && ./Configure mingw64 "${options[@]}" --prefix=/corupd-openssl \
  --openssldir=/corupd-openssl/ssl --cross-compile-prefix="$target-" \
  CC=gcc-posix CXX=g++-posix >"$work/configure.log" 2>&1) ||
  { tail -30 "$work/configure.log" >&2; exit 1; }
make -C "$src" -j "${CORUPD_JOBS:-2}" build_generated libcrypto.a libssl.a >"$work/make.log" 2>&1 ||
  { tail -30 "$work/make.log" >&2; exit 1; }

stage="$work/stage"
mkdir -p "$stage/include" "$stage/lib"
cp -r "$src/include/openssl" "$stage/include/"
cp "$src/libcrypto.a" "$src/libssl.a" "$stage/lib/"
cp "$src/LICENSE.txt" "$stage/LICENSE.txt"
mv "$stage" "$prefix"
rm -rf "$work"
say "built libcrypto and libssl of openssl $version for $target in $((SECONDS - start)) s into $prefix"
echo "$prefix"
