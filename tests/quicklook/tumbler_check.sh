#!/bin/sh
# Asks a real freedesktop thumbnail factory (tumbler, on a private session
# bus) for the thumbnail of a CBZ, with our .thumbnailer entry first on
# XDG_DATA_DIRS. Skips (77) when tumbler or D-Bus is not installed.
# Usage: tumbler_check.sh FIXTURES_TOOL SHARE_DIR
set -eu
tumblerd=$(ls /usr/lib/*/tumbler-1/tumblerd 2>/dev/null | head -n1 || true)
if [ -z "$tumblerd" ] || ! command -v dbus-run-session >/dev/null || ! command -v gdbus >/dev/null; then
  echo "tumbler or D-Bus is not installed: skipped"
  exit 77
fi
if [ "${1:-}" != "--inside" ]; then
  # The bus starts tumblerd on the first call, with this environment. Local
  # GIO only: with gvfs installed it would mount a FUSE view in the cache.
  QL_WORK=$(mktemp -d)
  export QL_WORK XDG_DATA_DIRS="$2:/usr/share" XDG_CACHE_HOME="$QL_WORK/cache" GIO_USE_VFS=local
  exec dbus-run-session -- "$0" --inside "$1"
fi
fixtures=$2
work=$QL_WORK
trap 'rm -rf "$work" 2>/dev/null || true' EXIT
"$fixtures" cbz "$work/book.cbz"
uri="file://$work/book.cbz"
md5=$(printf %s "$uri" | md5sum | cut -d' ' -f1)
out="$XDG_CACHE_HOME/thumbnails/large/$md5.png"
i=0
until gdbus call --session --dest org.freedesktop.thumbnails.Thumbnailer1 \
    --object-path /org/freedesktop/thumbnails/Thumbnailer1 \
    --method org.freedesktop.thumbnails.Thumbnailer1.Queue \
    "['$uri']" "['application/vnd.comicbook+zip']" large default 0 >/dev/null 2>&1; do
  i=$((i + 1)); [ "$i" -lt 50 ] || { echo "tumblerd did not answer"; exit 1; }
  sleep 0.2
done
i=0
until [ -s "$out" ]; do
  i=$((i + 1)); [ "$i" -lt 100 ] || { echo "no thumbnail at $out"; exit 1; }
  sleep 0.2
done
# A 600x900 cover at the 256 px "large" size: 171x256.
size=$(od -An -tu1 -j16 -N8 "$out" | tr -s ' ' | sed 's/^ //')
echo "tumbler wrote $out ($size)"
[ "$size" = "0 0 0 171 0 0 1 0" ] || { echo "unexpected size"; exit 1; }
