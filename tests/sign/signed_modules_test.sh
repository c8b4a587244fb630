#!/usr/bin/env bash
# Self-extractors of the Windows modules, signed with osslsigncode after the
# archive is appended, as a publisher signs them: the signature verifies
# against a throwaway certificate made here, osslsigncode leaves the archive
# bytes where they were (it only fills in the check sum and the certificate
# entry of the headers and appends the table, behind zero padding to a
# multiple of 8), a changed archive byte breaks the signature, and the signed
# programs run under Wine, silently, and extract the tree they were made from:
# the console module, the dialog module (-s), the dialog module with its
# manifest, icon and version information changed by zev (--admin, --icon,
# --product, ...) and a volume set made with the dialog module, whose first
# file alone is signed.
#
# Needs BUILD (the win build tree). The programs run in the GUI scenarios'
# Wine session on a virtual X server (tests/gui/harness.sh): without a display
# driver Wine creates no dialog, so the dialog module would extract nothing.
# Exits 77 (skipped) when osslsigncode or openssl is not installed, 1 when a
# check failed.
set -u
: "${BUILD:?BUILD must name the win build tree}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

for tool in osslsigncode openssl; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (scripts/deps.sh installs it): no signed module was checked"
    exit 77
  fi
done

ZEV="$BUILD/tools/zev/zev.exe"
CONSOLE="$BUILD/frontend/console/kestrin-sfx-con.exe"
DIALOG="$BUILD/frontend/gui/kestrin-sfx.exe"
for program in "$ZEV" "$CONSOLE" "$DIALOG"; do
  [ -f "$program" ] || { echo "FAIL: $program is not built" >&2; exit 1; }
done

# shellcheck source=tests/gui/harness.sh
source "$HERE/../gui/harness.sh"
gui_begin signed-modules
win() { wine "$@" </dev/null; }
fails() { ! "$@"; }

WORK="$BUILD/sign-work"
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK" || exit 1

# ---- fixtures ---------------------------------------------------------------
mkdir -p tree/docs tree/empty
printf 'first file\r\n' >tree/readme.txt
head -c 70000 /dev/urandom >tree/docs/data.bin
seq 1 5000 >tree/docs/numbers.txt

# A throwaway code-signing certificate, its key encrypted with the password
# in pass.txt: handed to osslsigncode as a file, as zev does.
printf 'throwaway pass\n' >pass.txt
openssl req -x509 -newkey rsa:2048 -days 2 -subj '/CN=Kestrin throwaway signer' \
  -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
  -passout file:pass.txt -keyout key.pem -out cert.pem >openssl.log 2>&1 ||
  { cat openssl.log >&2; echo "FAIL: openssl made no certificate" >&2; exit 1; }

win "$ZEV" a tree.zev tree >zev.log 2>&1 &&
  win "$ZEV" a -m0 -v 40k set.zev tree >>zev.log 2>&1 &&
  win "$ZEV" sfx "$CONSOLE" tree.zev console.exe >>zev.log 2>&1 &&
  win "$ZEV" sfx "$DIALOG" tree.zev dialog.exe >>zev.log 2>&1 &&
  win "$ZEV" sfx "$DIALOG" set.part1.zev volumes.exe >>zev.log 2>&1 &&
  win "$ZEV" sfx --admin --icon="$HERE/../../resources/app.ico" --product="Signed demo" \
    --version=1.2.3.4 --company=Kestrin --description="Edited, then signed" \
    "$DIALOG" tree.zev edited.exe >>zev.log 2>&1 ||
  { cat zev.log >&2; echo "FAIL: zev.exe made no self-extractor" >&2; exit 1; }
check "the volume set has later volumes" test -f volumes.part2.zev -a -f volumes.part3.zev

# ---- helpers ----------------------------------------------------------------
le32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

# probe UNSIGNED SIGNED: what signing changed, and where the table went.
probe() {
  local plain=$1 signed=$2
  local pe size table tsize sum entry
  pe=$(le32 "$plain" 60)
  sum=$((pe + 24 + 64))     # check sum of the optional header
  entry=$((pe + 24 + 144))  # data directory 4 of a PE32+ header: the certificate table
  size=$(stat -c %s "$plain")
  table=$(le32 "$signed" "$entry")
  tsize=$(le32 "$signed" $((entry + 4)))
  echo "probe $signed: $size bytes before signing; table of $tsize bytes at $table;" \
    "$((table - size)) bytes of padding; $(stat -c %s "$signed") bytes signed"
  check "$signed: the table ends the file" [ $((table + tsize)) = "$(stat -c %s "$signed")" ]
  check "$signed: the table starts after the archive, on a multiple of 8" \
    [ "$table" -ge "$size" -a $((table % 8)) = 0 -a $((table - size)) -lt 8 ]
  check "$signed: the padding is zero bytes" \
    cmp -s <(tail -c +$((size + 1)) "$signed" | head -c $((table - size))) \
    <(head -c $((table - size)) /dev/zero)
  # cmp -l counts from 1: every changed byte lies in the check sum or the entry.
  local changed outside
  changed=$(cmp -l "$plain" <(head -c "$size" "$signed") | awk '{print $1 - 1}')
  outside=$(echo "$changed" | awk -v s="$sum" -v e="$entry" \
    'NF && !(($1 >= s && $1 < s + 4) || ($1 >= e && $1 < e + 8))' | wc -l)
  check "$signed: only the check sum and the certificate entry changed before the table" \
    [ "$outside" = 0 ]
}

# verify FILE: osslsigncode's own verification against the throwaway CA.
verify() {
  osslsigncode verify -CAfile cert.pem -in "$1" >"$1.verify.log" 2>&1 &&
    grep -q 'Signature verification: ok' "$1.verify.log"
}

# run_silent DIR PROGRAM ARGS...: runs the signed program in the empty DIR.
run_silent() {
  local dir=$1
  shift
  rm -rf "$dir"
  mkdir -p "$dir"
  (cd "$dir" && win "$@" >"$WORK/$(basename "$dir").log" 2>&1)
}

# ---- sign, probe, verify, run -----------------------------------------------
for sfx in console.exe dialog.exe edited.exe volumes.part1.exe; do
  cp "$sfx" "${sfx%.exe}.unsigned"
  # In place through a temporary file, as zev does.
  osslsigncode sign -h sha256 -certs cert.pem -key key.pem -readpass pass.txt \
    -in "$sfx" -out "$sfx.signing" >"$sfx.sign.log" 2>&1 </dev/null && mv "$sfx.signing" "$sfx"
  check "$sfx: osslsigncode signed it" [ ! -e "$sfx.signing" -a "$(stat -c %s "$sfx")" -gt \
    "$(stat -c %s "${sfx%.exe}.unsigned")" ]
  check "$sfx: the signature verifies" verify "$sfx"
  probe "${sfx%.exe}.unsigned" "$sfx"

  # The signature covers the archive after the program.
  size=$(stat -c %s "${sfx%.exe}.unsigned")
  cp "$sfx" tampered.exe
  at=$((size - 2000))
  printf '\x5a' | dd of=tampered.exe bs=1 seek="$at" conv=notrunc status=none
  if cmp -s tampered.exe "$sfx"; then
    printf '\xa5' | dd of=tampered.exe bs=1 seek="$at" conv=notrunc status=none
  fi
  check "$sfx: a changed archive byte breaks the signature" fails verify tampered.exe
  rm -f tampered.exe tampered.exe.verify.log
done

check "volumes.part2.zev and later are plain archives, not signed" \
  [ "$(head -c 4 volumes.part2.zev)" = 'Zev!' -a "$(head -c 4 volumes.part3.zev)" = 'Zev!' ]
check "osslsigncode finds no signature in volumes.part2.zev" fails verify volumes.part2.zev

for case in console.exe dialog.exe edited.exe volumes.part1.exe; do
  run_silent "$WORK/run-${case%%.*}" "$WORK/$case" -s
  code=$?
  check "signed $case -s: exit code 0 (got $code)" [ "$code" = 0 ]
  check "signed $case -s: extracted the tree" diff -r tree "run-${case%%.*}/tree"
done

echo "signed modules: $GUI_FAILURES failed checks"
[ "$GUI_FAILURES" = 0 ]
