# Self-extractors for the GUI scenarios of the dialog module, made by the win
# tree's zev.exe (whose "sfx" takes the dialog module beside it). Sourced
# after harness.sh and gui_begin.
#
# module_work NAME   makes BUILD/gui-work/NAME the current folder ($WORK)
#                    with the fixture "tree" in it
# pack NAME COMMENT [zev a options...] [-- zev sfx options...]
#                    NAME.exe from "tree" with COMMENT (may be empty)
# run_dir LABEL      a fresh empty folder to run a self-extractor in
# same_tree DIR      DIR/tree holds exactly the fixture
# empty_dir DIR      DIR is empty

TITLE="Kestrin self-extracting archive"
ZEV="$BUILD/tools/zev/zev.exe"

module_work() {
  WORK="$BUILD/gui-work/$1"
  rm -rf "$WORK"
  mkdir -p "$WORK"
  cd "$WORK" || exit 2
  mkdir -p tree/docs tree/empty
  printf 'first file\r\n' >tree/readme.txt
  head -c 70000 /dev/urandom >tree/docs/data.bin
  seq 1 5000 >tree/docs/numbers.txt
}

pack() {
  local name=$1 comment=$2
  shift 2
  local add=() sfx=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do add+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  sfx=("$@")
  local zflag=()
  if [ -n "$comment" ]; then
    printf '%s' "$comment" >"$name.cmt"
    zflag=(-z "$name.cmt")
  fi
  rm -f "$name".zev "$name".part*.zev "$name.exe"
  wine "$ZEV" a "${add[@]}" "${zflag[@]}" "$name.zev" tree </dev/null >>zev.log 2>&1 &&
    wine "$ZEV" sfx "${sfx[@]}" "$name.zev" "$name.exe" </dev/null >>zev.log 2>&1
}

run_dir() {
  rm -rf "$WORK/run-$1"
  mkdir -p "$WORK/run-$1"
  echo "$WORK/run-$1"
}

same_tree() { diff -r "$WORK/tree" "$1/tree" >/dev/null 2>&1; }
empty_dir() { [ -z "$(ls -A "$1")" ]; }
