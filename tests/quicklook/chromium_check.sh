#!/bin/sh
# Renders the preview of a 61-page CBZ in headless Chromium: 60 page images,
# the notice, and the first page's picture on screen. Skips (77) without
# Chromium. Usage: chromium_check.sh FIXTURES_TOOL PREVIEW_TOOL
set -eu
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "chromium is not installed: skipped"; exit 77; }
fixtures=$1
preview=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$fixtures" cbz61 "$work/book.cbz"
"$preview" "$work/book.cbz" "$work/book.mhtml"
flags="--headless=new --no-sandbox --disable-gpu --no-first-run --user-data-dir=$work/profile --virtual-time-budget=5000"
# shellcheck disable=SC2086
"$browser" $flags --dump-dom "file://$work/book.mhtml" >"$work/dom.html" 2>/dev/null
images=$(grep -o '<img src="cid:p[0-9]*" loading="lazy">' "$work/dom.html" | wc -l)
echo "page images: $images"
[ "$images" -eq 60 ]
grep -q '<p class="more">Showing 60 of 61 pages — open in Varnel to read the rest.</p>' "$work/dom.html"
grep -q '<span>61 pages</span>' "$work/dom.html"
# shellcheck disable=SC2086
"$browser" $flags --window-size=820,1160 --screenshot="$work/shot.png" "file://$work/book.mhtml" >/dev/null 2>&1
rgb=$("$fixtures" pixel "$work/shot.png" 400 400)
echo "first page pixel: $rgb"
set -- $rgb
[ "$1" -gt 180 ] && [ "$2" -lt 80 ] && [ "$3" -lt 80 ]
