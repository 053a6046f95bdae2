#!/bin/bash
# The page editor in the real desktop window (WebKitGTK): open a volume,
# drag its first page behind the third with the X pointer, save, and find
# the new order in the archive. Runs itself under Xvfb and a session bus
# when no display is given; exits 77 (skipped) without them.
#   tests/shell/page_editor_session_test.sh build/app/varnel [tests/shell/page_editor_probe.js]
set -u
VARNEL=$(realpath "$1")
PROBE_SRC=$(realpath "${2:-$(dirname "$0")/page_editor_probe.js}")
if [ -z "${DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null && command -v dbus-run-session >/dev/null && command -v xdotool >/dev/null ||
    { echo "skipped: needs xvfb-run, dbus-run-session and xdotool"; exit 77; }
  exec timeout -k 5 170 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$VARNEL" "$PROBE_SRC"
fi
. "$(dirname "$(realpath "$0")")/session_lib.sh"
sed "s|__LIB__|$T/lib|" "$PROBE_SRC" >"$T/probe.js"
export VARNEL_DESKTOP_TEST_SCRIPT=$T/probe.js
log_has() { grep -q -- "$1" "$T/page.log" 2>/dev/null; }
finish() {
  [ $failures = 0 ] && echo "all passed" || { echo "$failures failed"; cat "$T/page.log" "$T/stderr.log"; }
  exit $((failures > 0))
}

# Six pages of their own colours in one stored volume.
mkdir -p "$T/lib/Desk Series" "$T/pages"
for p in 1 2 3 4 5 6; do convert -size 60x90 "xc:rgb($((p * 40)),90,120)" "$T/pages/00$p.png"; done
VOL="$T/lib/Desk Series/Vol 01.cbz"
(cd "$T/pages" && zip -q -0 "$VOL" 00?.png)

"$VARNEL" >"$T/stderr.log" 2>&1 &
check "the editor opened in the window" wait_for 90 log_has '^editor '
log_has '^failed' && finish
# Where the page sits on the screen: move the pointer and read back what the page saw.
xdotool mousemove 800 500
sleep 0.3
xdotool mousemove 801 501
check "the page sees the pointer" wait_for 10 log_has '^pointer '
read -r px py < <(grep '^pointer ' "$T/page.log" | tail -1 | cut -d' ' -f2-)
dx=$((801 - px)) dy=$((501 - py))
read -r fx fy tx ty tw < <(grep '^editor ' "$T/page.log" | sed 's/^editor //' | python3 -c 'import json,sys; e=json.load(sys.stdin); print(*e["from"][:2], *e["to"][:2], e["to"][2])')
xdotool mousemove $((fx + dx)) $((fy + dy)) mousedown 1
for s in 1 2 3 4 5 6 7 8 9 10; do
  xdotool mousemove $((fx + dx + (tx + tw / 4 - fx) * s / 10)) $((fy + dy + 2))
  sleep 0.05
done
xdotool mouseup 1
check "the drag put the first page behind the third" wait_for 10 log_has '^order \[1,2,0,3,4,5\]'
xwd -root -silent | convert xwd:- "${SHOT_DIR:-$T}/page-editor-webkit.png" 2>/dev/null || true
check "Save finished with its notice" wait_for 30 log_has '^saved'
first=$(unzip -Z1 "$VOL" | head -1)
third=$(unzip -Z1 "$VOL" | sed -n 3p)
check "the archive starts with the old second page" sh -c "unzip -p '$VOL' '$first' | cmp -s - '$T/pages/002.png'"
check "the old first page is third" sh -c "unzip -p '$VOL' '$third' | cmp -s - '$T/pages/001.png'"
sleep 1
xwd -root -silent | convert xwd:- "${SHOT_DIR:-$T}/page-editor-webkit-saved.png" 2>/dev/null || true
finish
