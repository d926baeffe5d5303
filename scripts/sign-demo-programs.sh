#!/usr/bin/env bash
# Signs the demo's program files with a demo certificate, so the program file list shows the
# signature column as a release engineer's would: every program valid but corpos.exe, left
# unsigned to show the warning. The demo root goes into the workstation configuration's
# [Signatures] TrustBundle. Needs openssl and osslsigncode (scripts/install-deps.sh).
#   scripts/sign-demo-programs.sh TOOL-DIR SIGNING-DIR CONFIG-FILE BUNDLE-AS-THE-TOOL-NAMES-IT
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
tool="$1" signing="$2" config="$3" bundle="$4"
# The tests' certificates serve: a root, a code-signing certificate under it.
"$top/tests/support/make-signed-fixtures.sh" "$signing" >/dev/null
for program in "$tool"/COR*.EXE; do
  [ -f "$program" ] || continue
  osslsigncode sign -certs "$signing/signer-chain.pem" -key "$signing/signer.key" -h sha256 \
    -n "Corvane demo program" -in "$program" -out "$program.signed" >/dev/null
  mv "$program.signed" "$program"
done
printf '\r\n[Signatures]\r\nTrustBundle=%s\r\n' "$bundle" >>"$config"
