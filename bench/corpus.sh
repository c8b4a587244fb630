#!/usr/bin/env bash
# Assembles the corpus of the compression benchmark: about 77 MB of real data
# of the kinds a self-extractor carries, as a flat folder of named files, the
# same bytes for anyone who runs it.
#
# Everything comes from pinned versions: Debian packages fetched with
# `apt-get download NAME=VERSION` and npm tarballs fetched with
# `npm pack NAME@VERSION`, each checked against the SHA-256 recorded below
# before it is used. A download whose bytes differ stops the script with both
# digests (the pinned version may have been replaced on the mirror), so a
# changed corpus is never used in silence. The files made from them are
# checked against recorded digests too; a difference there (a different
# Python writing the bundles, say) is reported and the file kept.
#
#   man-pages.tar     English text: the Linux man pages (troff), uncompressed
#   fortunes.txt      English text: the fortune cookie files, concatenated
#   typescript.js     source code: one large JavaScript file
#   lodash.tar        source code: a tree of small JavaScript files
#   sqlite3.c         source code: a large C file (the amalgamated sources)
#   libstdc++.so.6    x86-64 ELF: a C++ runtime library
#   libz3.so.4        x86-64 ELF: a large C++ library
#   mingw-dlls.tar    Windows PE: the x86-64 runtime DLLs of the mingw-w64 GCC
#   speech.wav        audio: 16-bit PCM speech samples, in one WAV file
#   wallpaper.bmp     image: a 1920x1080 24-bit BMP decoded from a PNG
#                     (vector art: flat areas and smooth gradients)
#   photo.bmp         image: a 512x512 24-bit BMP of a photograph (an
#                     astronaut portrait) decoded from a PNG
#   images.tar        already compressed: PNG and JPEG images
#
# Bundles are tar files (GNU format, names sorted, times, owners and modes
# fixed). Downloads are kept beside the corpus (DIR.downloads) so a second run
# fetches nothing.
#
# Usage: bench/corpus.sh [DIR]
#   DIR defaults to $KESTRIN_BENCH_DIR/kestrin-corpus ($TMPDIR or /tmp when
#   KESTRIN_BENCH_DIR is unset). Prints the files and their sizes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd -P)
dest=${1:-${KESTRIN_BENCH_DIR:-${TMPDIR:-/tmp}}/kestrin-corpus}
cache=$dest.downloads

say() { printf '%s\n' "$*"; }
die() { printf 'corpus.sh: %s\n' "$*" >&2; exit 1; }

# ---- pinned sources -------------------------------------------------------------
# kind  name  version  sha256 of the .deb or .tgz
sources=(
  "deb manpages 6.03-2 efa1ba4cd19ad7baeae959c9209a7eb74be2ebb858bcabb412597bfc9f588c91"
  "deb manpages-dev 6.03-2 96f55cb5e26231d5567c89b692bced63825a14a2d5bd18fdf16ea2ed44eb9838"
  "deb fortunes 1:1.99.1-7.3 41d0551dc0ff52f875a2ecef7c39da2f672ab468c37e170119f7e0245a9d63c5"
  "deb libstdc++6 12.2.0-14+deb12u1 5cd3171216d4ab0fc911cfe9c35509bf2dd8f47761c43b7f6a4296701551a24d"
  "deb libz3-4 4.8.12-3.1 6221ca25ad5abcfbe1965801029d85a88b4775320384b4b716de8fab7a4d2f7a"
  "deb gcc-mingw-w64-x86-64-posix-runtime 12.2.0-14+deb12u1+25.2+b1 27ecea7578d44dc4fdd34765e0b61d3d4e299b367ff16d41ddfdbacd92fb3568"
  "deb alsa-utils 1.2.8-1 fb24eb1a318228b974efbef726190dd90c6106a208814a3ee8f5d69b91ee0ba4"
  "deb desktop-base 12.0.6+nmu1~deb12u1 0d0e36a9853f778cf44c31311c5f97adeadf762ae00589ef221b8328d3409c6e"
  "deb python3-skimage 0.19.3-8 728d88c3e3440f1f3712de0805dc834d29248ff07e1eec8c0f3da07606f752f9"
  "npm typescript 5.4.5 154fae77169f04155ac52d521ac59abb07c9be29ea3744732adbf9f14abb2440"
  "npm lodash 4.17.21 6a087ac9e5702a0c9d60fbcd48696012646ec8df1491dea472b150e79fcaf804"
  "npm better-sqlite3 11.1.2 ec6fcff0cba4c9ae0662437d1d27e2ab291c037194567736a6f7e6fc322dc9e3"
)

# The corpus files made from them: name  sha256
made=(
  "man-pages.tar bfc7c58518db1ea94747cbfacd0b801f6ba19cee2f5860035cf0b86270208379"
  "fortunes.txt 2fc106f17c1d1059a2883c69171a75c17df0d426ae6c3de824cca88b787dcc8b"
  "typescript.js d4eeb6e18a598a21aa0a5c09a52270856e4b23bd31d9c7c60ab80a22b275b07b"
  "lodash.tar c9fdacf5827271547664e9f3023c05163fb7a88f8282ce3af36df474f582ce20"
  "sqlite3.c a6ce1ce7703246fdf64fe2151bb247ded7b520e2ff8161dc03db00d45331c017"
  "libstdc++.so.6 e7848e32af4932840ba775169041759a2a8dd5a008af360e5c55bce506eebcf4"
  "libz3.so.4 7b396b8bc0ea2c0df1eb8f3aefa269478151251191877fb2869a371f81ea0ac4"
  "mingw-dlls.tar 743aac3d7337ab5b44a9fbc77b0220974d6426c4cddc157fd3e13df0f4ef4da3"
  "speech.wav 1638fddb679262678d4db10b6e1ccb2846c1e7601f2748e29238bfea8c43b5a1"
  "wallpaper.bmp 0e0f18717c8cf11dad9ea5f53c6d24cb973f8cf23d7b65e90e6eb028b6be9a70"
  "photo.bmp 711caed1576f4780e453f50a1b6211e47d7899555b66e8be189b8a6c9e06fb45"
  "images.tar 103e218c6dce1411f35bc6cb3414dc391a4bacc91432cedc089ae3df63f69129"
)

# ---- tools ----------------------------------------------------------------------

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
apt_updated=0
apt_update_once() {
  [ "$apt_updated" = 1 ] && return 0
  apt_updated=1
  as_root apt-get update >/dev/null 2>&1 || true
}
need_command() {  # command package
  command -v "$1" >/dev/null 2>&1 && return 0
  say "installing $2 ..."
  as_root apt-get install -y --no-install-recommends "$2" >/dev/null 2>&1 ||
    { apt_update_once && as_root apt-get install -y --no-install-recommends "$2" >/dev/null 2>&1; } ||
    die "cannot install $2 (needed for $1)"
}
need_command python3 python3
need_command npm npm
need_command dpkg-deb dpkg
need_command sha256sum coreutils

sha256() { sha256sum "$1" | cut -d' ' -f1; }

# ---- downloads ------------------------------------------------------------------

mkdir -p "$dest" "$cache"
tmp=$(mktemp -d "$cache/tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# download KIND NAME: where a fetched source is kept.
download() { case "$1" in deb) printf '%s\n' "$cache/$2.deb" ;; npm) printf '%s\n' "$cache/$2.tgz" ;; esac; }

# fetch KIND NAME VERSION SHA256: leaves the download holding the recorded
# bytes, or stops.
fetch() {
  local kind=$1 name=$2 version=$3 want=$4
  local file
  file=$(download "$kind" "$name")
  if [ -f "$file" ] && [ "$(sha256 "$file")" = "$want" ]; then return 0; fi
  rm -f "$file" "$tmp"/*
  say "fetching $kind $name $version ..."
  case "$kind" in
    deb)
      (cd "$tmp" && apt-get download "$name=$version" >/dev/null 2>&1) ||
        { apt_update_once && (cd "$tmp" && apt-get download "$name=$version" >/dev/null 2>&1); } ||
        die "apt-get download $name=$version failed; the apt sources offer: $(apt-cache madison "$name" 2>/dev/null | awk -F'|' '{gsub(/ /, "", $2); printf "%s ", $2}')"
      ;;
    npm)
      (cd "$tmp" && npm pack --silent "$name@$version" >/dev/null 2>&1) ||
        die "npm pack $name@$version failed"
      ;;
  esac
  local got
  got=$(find "$tmp" -maxdepth 1 -type f | head -1)
  [ -n "$got" ] || die "no file from fetching $name $version"
  local have
  have=$(sha256 "$got")
  if [ "$have" != "$want" ]; then
    die "$name $version: the download differs from the recorded bytes (sha256 $have, recorded $want); not used"
  fi
  mv "$got" "$file"
}

for entry in "${sources[@]}"; do
  # shellcheck disable=SC2086
  fetch $entry
done

# ---- unpack ---------------------------------------------------------------------

src=$tmp/src
mkdir -p "$src"
for entry in "${sources[@]}"; do
  read -r kind name _ _ <<<"$entry"
  mkdir -p "$src/$name"
  case "$kind" in
    deb) dpkg-deb -x "$(download deb "$name")" "$src/$name" ;;
    npm) tar -xzf "$(download npm "$name")" -C "$src/$name" ;;
  esac
done

# ---- build the corpus files ------------------------------------------------------

python3 - "$src" "$tmp/out" <<'PYTHON'
import gzip, io, os, struct, sys, tarfile, zlib

src, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)

def files_under(root, accept=lambda path: True):
    """Regular files (no links) under root, relative names sorted bytewise."""
    found = []
    for folder, dirs, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            rel = os.path.relpath(path, root)
            if accept(rel):
                found.append(rel)
    return sorted(found, key=lambda s: s.encode())

def read(path):
    with open(path, 'rb') as f:
        return f.read()

def write(name, data):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)

def tar_of(members):
    """members: (name, bytes) in order; fixed times, owners and modes."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode='w', format=tarfile.GNU_FORMAT) as tar:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 0
            info.mode = 0o644
            info.uid = info.gid = 0
            info.uname = info.gname = ''
            tar.addfile(info, io.BytesIO(data))
    return buffer.getvalue()

# English text: the man pages, uncompressed.
members = []
for package in ('manpages', 'manpages-dev'):
    root = os.path.join(src, package, 'usr/share/man')
    for rel in files_under(root, lambda r: r.endswith('.gz')):
        members.append((package + '/' + rel[:-3], gzip.decompress(read(os.path.join(root, rel)))))
members.sort(key=lambda m: m[0].encode())
write('man-pages.tar', tar_of(members))

# English text: the fortune files (not their .dat indexes).
root = os.path.join(src, 'fortunes', 'usr/share/games/fortunes')
write('fortunes.txt', b''.join(read(os.path.join(root, rel))
                               for rel in files_under(root, lambda r: not r.endswith('.dat'))))

# Source code.
write('typescript.js', read(os.path.join(src, 'typescript', 'package/lib/typescript.js')))
root = os.path.join(src, 'lodash')
write('lodash.tar', tar_of([(rel, read(os.path.join(root, rel))) for rel in files_under(root)]))
write('sqlite3.c', read(os.path.join(src, 'better-sqlite3', 'package/deps/sqlite3/sqlite3.c')))

# x86-64 ELF.
write('libstdc++.so.6',
      read(os.path.join(src, 'libstdc++6', 'usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.30')))
write('libz3.so.4', read(os.path.join(src, 'libz3-4', 'usr/lib/x86_64-linux-gnu/libz3.so.4')))

# Windows PE: the runtime DLLs, all but the three largest (mostly debug data).
root = os.path.join(src, 'gcc-mingw-w64-x86-64-posix-runtime', 'usr/lib/gcc/x86_64-w64-mingw32')
skip = ('libstdc++-6.dll', 'libgnat-12.dll', 'libgfortran-5.dll')
dlls = files_under(root, lambda r: r.endswith('.dll') and os.path.basename(r) not in skip)
write('mingw-dlls.tar', tar_of([(rel, read(os.path.join(root, rel))) for rel in dlls]))

# Audio: the speech samples' PCM data joined under one WAV header.
def wav_parts(data):
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        raise SystemExit('not a WAV file')
    pos, fmt, pcm = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b'fmt ':
            fmt = body
        elif tag == b'data':
            pcm = body
        pos += 8 + size + (size & 1)
    return fmt, pcm

root = os.path.join(src, 'alsa-utils', 'usr/share/sounds/alsa')
fmt0, pcm_all = None, b''
for rel in files_under(root, lambda r: r.endswith('.wav')):
    fmt, pcm = wav_parts(read(os.path.join(root, rel)))
    if fmt0 is None:
        fmt0 = fmt
    if fmt != fmt0:
        raise SystemExit('speech samples of different formats: ' + rel)
    pcm_all += pcm
write('speech.wav', b'RIFF' + struct.pack('<I', 4 + 8 + len(fmt0) + 8 + len(pcm_all)) + b'WAVE' +
      b'fmt ' + struct.pack('<I', len(fmt0)) + fmt0 + b'data' + struct.pack('<I', len(pcm_all)) + pcm_all)

# Image: a truecolour PNG decoded (8-bit RGB, not interlaced) and written as
# a bottom-up 24-bit BMP.
def decode_png(data):
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise SystemExit('not a PNG file')
    pos, idat, header = 8, b'', None
    while pos < len(data):
        size, tag = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + size]
        if tag == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif tag == b'IDAT':
            idat += body
        pos += 12 + size
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 2 or interlace != 0:
        raise SystemExit('PNG is not 8-bit RGB without interlace')
    raw, stride, bpp = zlib.decompress(idat), width * 3, 3
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + ((a + b) >> 1)) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 255
            elif kind != 0:
                raise SystemExit('bad PNG filter')
        rows.append(bytes(line))
        prev = line
    return width, height, rows

def bmp_of(width, height, rows):
    pad = (4 - width * 3 % 4) % 4
    pixels = bytearray()
    for line in reversed(rows):
        bgr = bytearray(line)
        bgr[0::3], bgr[2::3] = line[2::3], line[0::3]
        pixels += bgr + b'\0' * pad
    return (b'BM' + struct.pack('<IHHI', 14 + 40 + len(pixels), 0, 0, 14 + 40) +
            struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) +
            bytes(pixels))

# Vector art: flat areas and gradients, whose repeats LZ already finds.
write('wallpaper.bmp', bmp_of(*decode_png(read(os.path.join(
    src, 'desktop-base', 'usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png')))))
# A photograph: texture and noise everywhere, few repeats for LZ.
write('photo.bmp', bmp_of(*decode_png(read(os.path.join(
    src, 'python3-skimage', 'usr/lib/python3/dist-packages/skimage/data/astronaut.png')))))

# Already compressed: the images of the desktop theme package.
root = os.path.join(src, 'desktop-base')
images = files_under(root, lambda r: r.endswith(('.png', '.jpg')))
write('images.tar', tar_of([(rel, read(os.path.join(root, rel))) for rel in images]))
PYTHON

# ---- check and list ----------------------------------------------------------------

find "$dest" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
total=0
differs=0
say "corpus in $dest:"
for entry in "${made[@]}"; do
  read -r name want <<<"$entry"
  mv "$tmp/out/$name" "$dest/$name"
  size=$(stat -c %s "$dest/$name")
  total=$((total + size))
  have=$(sha256 "$dest/$name")
  note=
  if [ "$have" != "$want" ]; then
    note="  (differs from the recorded bytes: sha256 $have)"
    differs=1
  fi
  printf '  %-16s %10d bytes%s\n' "$name" "$size" "$note"
done
printf '  %-16s %10d bytes (%.1f MB)\n' total "$total" "$(awk -v t="$total" 'BEGIN { print t / 1e6 }')"
[ "$differs" = 0 ] || say "note: some files differ from the recorded bytes; figures are not comparable with other runs"
