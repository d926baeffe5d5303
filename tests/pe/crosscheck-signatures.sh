#!/usr/bin/env bash
# Cross-checks the signature reader (through corupd-sigcheck) against osslsigncode and sbverify
# on every signed PE file at hand: the real EFI images and kernel that Debian's packages carry
# (scripts/fetch-signed-efi.sh), signed by Microsoft and by Debian, and the programs the tests
# sign in every state. For each file they must agree on:
#   - each signature's image digest as computed over the file, and the digest it carries
#     (osslsigncode's "Calculated" and "Current message digest", in order, nested ones too;
#     osslsigncode reads only tables of one entry, so a file of several is checked through a
#     copy that keeps the first entry alone);
#   - how many certificate table entries there are, and each one's signer and its issuer
#     (sbverify --list);
#   - whether the image was altered (sbverify's "Hash doesn't match image");
#   - with the test root as trust store, whether the file is valid (osslsigncode verify
#     -CAfile ... "Succeeded"); without one, whether the certificate has expired.
#   tests/pe/crosscheck-signatures.sh CORUPD-SIGCHECK FIXTURE-DIR
set -euo pipefail
sigcheck="$1"
fixtures="$2"
top="$(cd "$(dirname "$0")/../.." && pwd)"
efi="$("$top/scripts/fetch-signed-efi.sh")"
mkdir -p "$(dirname "$fixtures")"
flock "$fixtures.lock" bash "$top/tests/support/make-signed-fixtures.sh" "$fixtures"
for tool in osslsigncode sbverify; do
  command -v "$tool" >/dev/null || { echo "crosscheck: $tool is not installed"; exit 1; }
done

# Little-endian numbers of a file.
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
put_u32() { # file offset value
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($3 & 255)) $(($3 >> 8 & 255)) $(($3 >> 16 & 255)) $(($3 >> 24 & 255)))" |
    dd of="$1" bs=1 seek="$2" count=4 conv=notrunc status=none
}
# A copy of the file whose certificate table keeps only its first entry.
first_entry_copy() { # file copy
  local pe optional magic directory table first
  pe=$(u32 "$1" 60)
  optional=$((pe + 24))
  magic=$(u16 "$1" "$optional")
  directory=$((optional + (magic == 523 ? 144 : 128)))
  table=$(u32 "$1" "$directory")
  first=$(( ($(u32 "$1" "$table") + 7) / 8 * 8 ))
  head -c $((table + first)) "$1" >"$2"
  put_u32 "$2" $((directory + 4)) "$first"
}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

disagreements=0
files=0
signatures=0
disagree() {
  echo "crosscheck: DISAGREE $1: $2"
  disagreements=$((disagreements + 1))
}

check() { # file [bundle]
  local file="$1" bundle="${2:-}"
  local ours theirs list hash
  if [ -n "$bundle" ]; then
    ours="$("$sigcheck" --trust "$bundle" "$file")"
    theirs="$(osslsigncode verify -CAfile "$bundle" -TSA-CAfile "$bundle" -in "$file" 2>&1 || true)"
  else
    ours="$("$sigcheck" "$file")"
    theirs="$(osslsigncode verify -in "$file" 2>&1 || true)"
  fi
  list="$(sbverify --list "$file" 2>&1 || true)"
  hash="$(sbverify "$file" 2>&1 || true)"
  files=$((files + 1))
  local state signer
  state="$(head -1 <<<"$ours" | cut -f3)"
  signer="$(head -1 <<<"$ours" | cut -f7)"

  if [ "$state" = unsigned ] || [ "$state" = unreadable ]; then
    grep -q -E "No signature found|Unable to extract|Corrupt" <<<"$theirs" ||
      disagree "$file" "we say $state, osslsigncode does not say there is no signature"
    return
  fi
  # Digests, signature by signature, of the first table entry and those nested in it.
  local verdict="$theirs" digested="$ours"
  if grep -q "Corrupted attribute certificate table" <<<"$theirs"; then
    first_entry_copy "$file" "$work/first"
    verdict="$(osslsigncode verify -in "$work/first" 2>&1 || true)"
    digested="$(awk -F'\t' 'NR > 1 && $10 == "entry" { exit } { print }' <<<"$ours")"
  fi
  local calculated current n=0
  calculated="$(awk '/Calculated message digest/ { print tolower($5) }' <<<"$verdict")"
  current="$(awk '/Current message digest/ { print tolower($5) }' <<<"$verdict")"
  while IFS=$'\x1f' read -r index image signed; do
    n=$((n + 1))
    signatures=$((signatures + 1))
    [ "$image" = "$(sed -n "${n}p" <<<"$calculated")" ] ||
      disagree "$file" "signature $index: our image digest $image, osslsigncode's $(sed -n "${n}p" <<<"$calculated")"
    [ "$signed" = "$(sed -n "${n}p" <<<"$current")" ] ||
      disagree "$file" "signature $index: our signed digest $signed, osslsigncode's $(sed -n "${n}p" <<<"$current")"
  done < <(awk -F'\t' '{ print $2 "\x1f" $5 "\x1f" $6 }' <<<"$digested")
  [ "$n" -eq "$(grep -c . <<<"$calculated")" ] ||
    disagree "$file" "we found $n signatures, osslsigncode $(grep -c . <<<"$calculated")"
  # Table entries: sbverify lists each entry's certificates as "subject" and "issuer" pairs;
  # ours must be among them, in the same entry.
  local pairs entries=0
  pairs="$(awk '/^signature [0-9]+/ { entry = $2 }
                /subject:/ { s = $0; sub(/.*CN=/, "", s); sub(/\/.*/, "", s) }
                /issuer:/ { i = $0; sub(/.*CN=/, "", i); sub(/\/.*/, "", i); print entry "\t" s "\t" i }' <<<"$list")"
  # (awk, not read: read folds the empty fields that tabs enclose)
  while IFS=$'\x1f' read -r s i; do
    entries=$((entries + 1))
    grep -q -F -x "$entries"$'\t'"$s"$'\t'"$i" <<<"$pairs" ||
      disagree "$file" "entry $entries: our signer '$s' issued by '$i' is not what sbverify lists"
  done < <(awk -F'\t' '$10 == "entry" { print $7 "\x1f" $8 }' <<<"$ours")
  [ "$entries" -eq "$(grep -c '^signature [0-9]' <<<"$list")" ] ||
    disagree "$file" "we found $entries table entries, sbverify $(grep -c '^signature [0-9]' <<<"$list")"
  # Altered or not.
  if grep -q "Hash doesn't match image" <<<"$hash"; then
    [ "$state" = "altered since signing" ] || disagree "$file" "sbverify finds the hash changed, we say $state"
  elif [ "$state" = "altered since signing" ]; then
    disagree "$file" "we say altered, sbverify finds the hash as signed"
  fi
  if [ -n "$bundle" ]; then
    local succeeded=no
    grep -q "^Succeeded" <<<"$verdict" && succeeded=yes
    { [ "$state" = valid ] && [ $succeeded = yes ]; } || { [ "$state" != valid ] && [ $succeeded = no ]; } ||
      disagree "$file" "we say $state, osslsigncode's verdict: $(grep -E '^(Succeeded|Failed)' <<<"$verdict" | head -1)"
  elif [ "$state" = "certificate expired" ]; then
    grep -q "certificate has expired" <<<"$verdict" ||
      disagree "$file" "we say expired, osslsigncode does not"
  fi
  echo "crosscheck: agree  $(basename "$file")  $state  $signer  $(head -1 <<<"$ours" | cut -f4,5)"
}

for f in "$efi"/*; do
  [ "$(basename "$f")" = ready ] || check "$f"
done
for f in "$fixtures"/*.exe; do
  check "$f" "$fixtures/ca-bundle.pem"
done
echo "crosscheck: $files files, $signatures signatures compared; $disagreements disagreements with osslsigncode and sbverify"
[ "$disagreements" -eq 0 ]
