#!/bin/sh
# Seeds for the page fuzz harness: small archives of each format, each
# behind the byte that picks its target. Usage: fuzz_seeds.sh CORPUS RARDIR
set -e
out=$1
rars=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/src"
cd "$work/src"
printf 'page one' > 1.jpg
printf 'page two, a little longer' > 2.png
seed() { { printf "\\$(printf %03o "$1")"; cat "$2"; } > "$out/$3"; }
printf 'L3RtcC9zZXJpZXM' > ../b64 && seed 0 ../b64 b64
# A missing archiver only means fewer seeds.
{ zip -q ../a.zip 1.jpg 2.png && seed 1 ../a.zip zip && seed 6 ../a.zip zip-libarchive; } || true
{ 7z a -bd ../a.7z 1.jpg 2.png > /dev/null && seed 3 ../a.7z 7z; } || true
{ tar czf ../a.tgz 1.jpg 2.png && seed 4 ../a.tgz tgz; } || true
{ lha aq ../a.lzh 1.jpg 2.png > /dev/null && seed 5 ../a.lzh lzh; } 2> /dev/null || true
{ printf '\010\0\0\0\0\0\0\0' > ../z && zstd -q -c 1.jpg >> ../z && seed 7 ../z zstd; } || true
for f in "$rars"/*.rar; do [ -f "$f" ] && seed 2 "$f" "rar-$(basename "$f")"; done
exit 0
