#!/usr/bin/env bash
# Makes the signed programs the signature tests read, at test time: a test root and a second,
# untrusted root made with openssl; code-signing certificates (one current, one expired) and a
# time-stamping authority; and one PE program signed with osslsigncode in every state the
# reader tells apart.
#   tests/support/make-signed-fixtures.sh OUTDIR [PROGRAM.EXE]
# OUTDIR gets ca-bundle.pem (the trusted root), the signing key and certificates, and:
#   unsigned.exe     the program as it came
#   valid.exe        signed (SHA-256) by the current certificate
#   dual.exe         signed with SHA-1, then a nested SHA-256 signature
#   timestamped.exe  signed by the expired certificate, with an RFC 3161 timestamp from while
#                    it was valid
#   altered.exe      valid.exe with one byte of its first section changed
#   copied.exe       another program carrying valid.exe's signature
#   expired.exe      signed by the expired certificate, no timestamp
#   untrusted.exe    signed by a certificate of the untrusted root
#   broken.exe       valid.exe with one byte of the signer's signature value changed
#   truncated.exe    valid.exe cut inside its certificate table
# Writes "ready" last, holding a hash of this script: a set that was cut short, or made by
# another version of the script, is made again; one that is ready is left as it is. Callers
# that may run side by side hold "OUTDIR.lock" with flock(1).
set -euo pipefail
out="$1"
stamp="$(sha256sum "$0" | cut -c1-16)"
[ "$(cat "$out/ready" 2>/dev/null)" = "$stamp" ] && exit 0
top="$(cd "$(dirname "$0")/../.." && pwd)"
program="${2:-$top/tests/fixtures/pe/v1_0_0_0.exe}"
other="$top/tests/fixtures/pe/v10_123_4_0.exe"

for tool in openssl osslsigncode; do
  command -v "$tool" >/dev/null || { echo "make-signed-fixtures: $tool is not installed" >&2; exit 2; }
done
case "$out" in "" | / | . | ..) echo "make-signed-fixtures: refusing to clear '$out'" >&2; exit 2 ;; esac
rm -rf "$out"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
cd "$out"
log="$out/make.log"
: >"$log"
run() { "$@" >>"$log" 2>&1 || { echo "make-signed-fixtures: failed: $*" >&2; tail -20 "$log" >&2; exit 1; }; }

# Little-endian numbers of a file, for finding the first section and the certificate table.
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
flip_byte() { # file offset
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
    dd of="$1" bs=1 seek="$2" count=1 conv=notrunc status=none
}

cat >ext.cnf <<'EOF'
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[codesign]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF

# A CA database for `openssl ca`, the one command that sets validity dates in the past.
cat >ca.cnf <<'EOF'
[ca]
default_ca = test_ca
[test_ca]
database = ca-index.txt
new_certs_dir = .
serial = ca-serial.txt
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
[any]
commonName = supplied
organizationName = optional
EOF
: >ca-index.txt
echo 1000 >ca-serial.txt

# Every certificate starts in 2019, so that a timestamp of 2020 finds the chain valid.
root() { # name subject
  run openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2"
  run openssl ca -batch -config ca.cnf -selfsign -keyfile "$1.key" -in "$1.csr" -out "$1.pem" \
    -extfile ext.cnf -extensions ca -startdate 20190101000000Z -enddate 20991231000000Z -notext
}
leaf() { # name subject issuer extension [end]
  run openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2"
  run openssl ca -batch -config ca.cnf -cert "$3.pem" -keyfile "$3.key" -in "$1.csr" \
    -out "$1.pem" -extfile ext.cnf -extensions "$4" -startdate 20190101000000Z \
    -enddate "${5:-20991231000000Z}" -notext
}

root root "/CN=corUPD Test Root/O=corUPD tests"
root other-root "/CN=corUPD Untrusted Root/O=corUPD tests"
leaf signer "/CN=corUPD Test Signer/O=corUPD tests" root codesign
leaf expired-signer "/CN=corUPD Expired Signer/O=corUPD tests" root codesign 20210101000000Z
leaf other-signer "/CN=corUPD Untrusted Signer/O=corUPD tests" other-root codesign
leaf tsa "/CN=corUPD Test Time Stamps/O=corUPD tests" root tsa
cp root.pem ca-bundle.pem
cat signer.pem root.pem >signer-chain.pem
cat expired-signer.pem root.pem >expired-chain.pem
cat other-signer.pem other-root.pem >other-chain.pem
cat tsa.pem root.pem >tsa-chain.pem

sign() { # chain key in out [extra osslsigncode options]
  local chain="$1" key="$2" in="$3" target="$4"
  shift 4
  rm -f "$target"
  run osslsigncode sign -certs "$chain" -key "$key" -h sha256 -n "corUPD test program" \
    -in "$in" -out "$target" "$@"
}

cp "$program" unsigned.exe
sign signer-chain.pem signer.key unsigned.exe valid.exe
sign signer-chain.pem signer.key unsigned.exe dual-sha1.exe -h sha1
rm -f dual.exe
run osslsigncode sign -certs signer-chain.pem -key signer.key -h sha256 -nest \
  -in dual-sha1.exe -out dual.exe
rm -f dual-sha1.exe
# 2020-06-01: inside the expired certificate's validity.
sign expired-chain.pem expired-signer.key unsigned.exe timestamped.exe \
  -TSA-certs tsa-chain.pem -TSA-key tsa.key -TSA-time 1590969600
sign expired-chain.pem expired-signer.key unsigned.exe expired.exe
sign other-chain.pem other-signer.key unsigned.exe untrusted.exe

# One byte of the first section's raw data.
cp valid.exe altered.exe
pe=$(u32 altered.exe 60)
optional_size=$(u16 altered.exe $((pe + 20)))
first_section=$((pe + 24 + optional_size))
raw=$(u32 altered.exe $((first_section + 20)))
flip_byte altered.exe "$raw"

# valid.exe's signature put on another program.
rm -f valid.sig copied.exe
run osslsigncode extract-signature -in valid.exe -out valid.sig
# osslsigncode checks what it attached and fails, as it should; the file is written all the same.
osslsigncode attach-signature -sigin valid.sig -in "$other" -out copied.exe >>"$log" 2>&1 || true
[ -s copied.exe ] || { echo "make-signed-fixtures: attach-signature wrote nothing" >&2; exit 1; }

# The certificate table is the file's last part; the signer's signature value (an RSA-2048
# block of 256 bytes) is the last field of the signature when there is no timestamp, and the
# table is padded to 8 bytes, so 40 bytes before its end lie inside that value.
cp valid.exe broken.exe
size=$(stat -c %s broken.exe)
flip_byte broken.exe $((size - 40))

size=$(stat -c %s valid.exe)
head -c $((size - 100)) valid.exe >truncated.exe

echo "$stamp" >ready
