#!/usr/bin/env bash
# `zev l --json` read back by python3's json module: unusual names, the
# comment, CRCs and sizes against the files, a volume set, a self-extractor,
# encrypted data and headers, and failures (exit codes as plain `zev l`,
# nothing on stdout).
#
#   BUILD=build/native bash tests/repro/list_json_test.sh
set -euo pipefail

BUILD="${BUILD:?BUILD names the native build tree}"
ZEV="$BUILD/tools/zev/zev"
MODULE="$BUILD/frontend/console/kestrin-sfx"
command -v python3 >/dev/null || { echo "python3 missing: skipped"; exit 77; }

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

fail() { echo "FAIL: $*" >&2; exit 1; }

# check ARCHIVE PYTHON [ZEV-OPTIONS...]: lists ARCHIVE as JSON and runs the
# python statements with `doc` the parsed document.
check() {
  local archive="$1" code="$2"
  shift 2
  "$ZEV" l --json "$@" "$archive" >listing.json 2>listing.err ||
    fail "zev l --json $archive: exit $? $(cat listing.err)"
  python3 - "$WORK" <<PY || fail "$archive: $(head -c 2000 listing.json)"
import json, os, sys, zlib
work = sys.argv[1]
with open(os.path.join(work, "listing.json"), "rb") as f:
    doc = json.loads(f.read().decode("utf-8"))
$code
PY
}

# ---- unusual names, a comment, CRCs and sizes -------------------------------
mkdir -p tree/sub
printf 'quoted\n' >'tree/say "hi".txt'
printf 'control\n' >"tree/ctl$(printf '\001')x$(printf '\037')y.txt"
printf 'caf\xc3\xa9\n' >"tree/caf$(printf '\303\251').txt"
printf 'emoji\n' >"tree/$(printf '\360\237\230\200') smile.txt"
head -c 20000 /dev/urandom >tree/sub/random.bin
printf 'Title=He said "a\\b"\tand\007rang\n' >comment.txt
"$ZEV" a -e -m3 -z comment.txt names.zev tree >/dev/null
check names.zev '
names = {e["name"]: e for e in doc["entries"]}
expected = {"say \"hi\".txt", "ctl\x01x\x1fy.txt", "caf\u00e9.txt", "\U0001F600 smile.txt",
            "sub", "sub\\random.bin"}
assert set(names) == expected, sorted(names)
assert doc["comment"] == "Title=He said \"a\\b\"\tand\x07rang\n", repr(doc["comment"])
assert doc["commentPresent"] and doc["complete"] and not doc["volume"]
assert not doc["selfExtractor"] and not doc["headersEncrypted"]
assert names["sub"]["type"] == "folder" and names["sub"]["attributeText"].startswith("D")
for name, entry in names.items():
    if entry["type"] == "folder":
        continue
    data = open(os.path.join(work, "tree", name.replace("\\", "/")), "rb").read()
    assert entry["size"] == len(data), name
    assert entry["crc"] == "%08x" % zlib.crc32(data), name
    assert entry["modified"].endswith("Z") and entry["modified"][10] == "T", entry["modified"]
    assert not entry["encrypted"] and not entry["splitBefore"] and not entry["splitAfter"]
    assert entry["streams"] == [] and entry["securityDescriptor"] is None
assert doc["files"] == 5 and doc["folders"] == 1
assert doc["size"] == sum(e["size"] for e in doc["entries"])
'
# The raw output escapes control characters rather than carrying them.
grep -q 'ctl\\u0001x\\u001fy.txt' listing.json || fail "control characters not escaped"
if LC_ALL=C grep -q "$(printf '\001')" listing.json; then fail "a raw control byte in the output"; fi

# ---- a volume set -------------------------------------------------------------
"$ZEV" a -m0 -v 8k set.zev tree/sub/random.bin >/dev/null
check set.part1.zev '
assert doc["volume"] and doc["newNumbering"] and doc["complete"]
assert doc["end"]["nextVolume"] is True
(entry,) = doc["entries"]
assert entry["name"] == "random.bin" and entry["splitAfter"] and not entry["splitBefore"]
assert entry["size"] == 20000 and entry["packedSize"] < 8192
'
check set.part3.zev '
(entry,) = doc["entries"]
assert entry["splitBefore"] and doc["volume"]
assert doc["end"]["nextVolume"] is False
'

# ---- a self-extractor, solid ------------------------------------------------
"$ZEV" a -s -m3 --sfx "$MODULE" setup tree >/dev/null
check setup '
assert doc["selfExtractor"] and doc["archiveOffset"] > 0 and doc["solid"]
assert [e["solid"] for e in doc["entries"]][1:] == [True] * (len(doc["entries"]) - 1)
'

# ---- encrypted data and headers ----------------------------------------------
"$ZEV" a -m3 -p secret data.zev tree >/dev/null
check data.zev '
files = [e for e in doc["entries"] if e["type"] == "file"]
assert files and all(e["encrypted"] and e["version"] == 36 for e in files)
assert not doc["headersEncrypted"]
'
"$ZEV" a -m3 -hp secret headers.zev tree >/dev/null
check headers.zev '
assert doc["headersEncrypted"] and len(doc["entries"]) == 7 and doc["complete"]
' -p secret

# ---- failures: the exit code of plain `zev l`, nothing on stdout ----------------
printf 'not an archive\n' >plain.txt
head -c 300 names.zev >cut.zev
for args in "plain.txt" "missing.zev" "-p wrong headers.zev" "headers.zev"; do
  set +e
  # shellcheck disable=SC2086
  "$ZEV" l $args >/dev/null 2>plain.err </dev/null
  plain=$?
  # shellcheck disable=SC2086
  "$ZEV" l --json $args >out.json 2>err.txt </dev/null
  json=$?
  set -e
  [ "$plain" -ne 0 ] || fail "zev l $args succeeded"
  [ "$json" -eq "$plain" ] || fail "zev l --json $args: exit $json, plain $plain"
  # The same message, when plain `zev l` gives one (a header password not
  # given is a silent cancel for both).
  cmp -s err.txt plain.err || fail "zev l --json $args: stderr differs: $(cat err.txt)"
  if [ -s out.json ]; then
    python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert not d["complete"]' out.json ||
      fail "zev l --json $args: stdout is neither empty nor an incomplete document"
  fi
done
# A cut archive: what was read, as a document marked incomplete.
set +e
"$ZEV" l cut.zev >/dev/null 2>&1
plain=$?
"$ZEV" l --json cut.zev >out.json 2>/dev/null
json=$?
set -e
[ "$json" -eq "$plain" ] || fail "cut archive: exit $json, plain $plain"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["complete"] is False' out.json ||
  fail "cut archive: $(cat out.json)"

echo "list_json_test: all passed"
