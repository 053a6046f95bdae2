#!/bin/bash
# The desktop program in a real X session (Xvfb + a session bus, both made
# by the caller): tray, close to tray, second launches with files and links,
# and the three ways out. Usage: desktop_session_test.sh VARNEL PROBE_JS [DESKTOP_ENTRY]
set -u
VARNEL=$(realpath "$1")
PROBE=$(realpath "$2")
DESKTOP_ENTRY=${3:-}
. "$(dirname "$(realpath "$0")")/session_lib.sh"
export VARNEL_DESKTOP_TEST_SCRIPT=$PROBE
log_has() { grep -qF -- "$1" "$T/page.log" 2>/dev/null; }
log_lacks() { ! log_has "$1"; }
ready_count_is() { test "$(grep -c '^ready ' "$T/page.log")" = "$1"; }
opened_count_is() { test "$(grep -cF 'event open-files' "$T/page.log")" = "$1"; }
visible() { xdotool search --onlyvisible --name '^varnel desktop \(beta\)$' >/dev/null 2>&1; }
hidden() { ! visible; }
gone() { ! kill -0 "$1" 2>/dev/null; }
start() {
  : >"$T/page.log"
  "$VARNEL" >"$T/stderr.log" 2>&1 &
  PID=$!
  wait_for 30 log_has "ready {\"ok\":" || { echo "FAIL - the page never called a command"; cat "$T/stderr.log"; exit 1; }
}
exit_status() { wait "$1"; echo $?; }

mkdir -p "$T/lib/Series" "$T/lib/folder.cbz"
echo x >"$T/lib/Series/Vol 01.CBZ"
echo x >"$T/lib/Series/notes.pdf"

# 1. With a tray host.
trayer --edge top --align left --widthtype pixel --width 40 --height 40 --iconspacing 0 --SetDockType false &
TRAY=$!
sleep 1
start
check "window shown" wait_for 10 visible
xwd -root -silent | convert xwd:- "${SHOT_DIR:-$T}/desktop-window.png" 2>/dev/null || true
"$VARNEL" varnel://probe/close
check "close with close-to-tray hides" wait_for 10 hidden
check "still running after close" kill -0 $PID
xdotool mousemove 20 20 mousedown 1
sleep 0.5
check "left press alone does not reveal" hidden
xdotool mouseup 1
check "left click on the tray reveals" wait_for 10 visible

cd "$T/lib/Series"
"$VARNEL" "Vol 01.CBZ"
cd - >/dev/null
check "a second launch with a CBZ emits open-files" wait_for 10 log_has "event open-files null"
check "the file was queued" wait_for 10 log_has "taken [\"$T/lib/Series/Vol 01.CBZ\"]"
"$VARNEL" "$T/lib/Series/notes.pdf"
"$VARNEL" "$T/lib/folder.cbz"
"$VARNEL" 'varnel://cb?x=1'
check "a deep link arrives as one event with its URL" wait_for 10 log_has 'event deep-link ["varnel://cb?x=1"]'
# A server on the loopback address that logs what reaches it, with a page
# that tries the program's command and plug-in bridge from a frame.
cat >"$T/lib/frame.html" <<'HTML'
<!doctype html><script>
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.varnel;
const call = (m) => (h ? h.postMessage(m).then((r) => JSON.stringify(r), () => "threw") : Promise.resolve("no bridge"));
Promise.all([call({ cmd: "cpu_count", args: {} }), call({ plugin: "app", cmd: "version", args: {} })]).then(([c, p]) =>
  parent.postMessage("frame command " + c + " plugin " + p, "*"));
</script>
HTML
python3 -u -m http.server --bind 127.0.0.1 0 --directory "$T/lib" >"$T/site.log" 2>&1 &
SITE=$!
wait_for 10 grep -q "port" "$T/site.log"
SITE_PORT=$(grep -o 'port [0-9]*' "$T/site.log" | head -1 | cut -d' ' -f2)
"$VARNEL" "varnel://probe/policy?loopback=http://127.0.0.1:$SITE_PORT/frame.html&foreign=http://localhost:$SITE_PORT/foreign/"
check "an inline script is refused" wait_for 10 log_has 'inline-script script-src-elem ran=false'
check "an inline style applies" wait_for 10 log_has 'inline-style rgb(1, 2, 3)'
check "a loopback frame loads" wait_for 10 grep -q 'GET /frame.html ' "$T/site.log"
check "... and reaches no command or plug-in" wait_for 10 log_has 'frame command {"err":"This page may not call Varnel."} plugin {"err":"This page may not call Varnel."}'
check "a foreign frame is refused" wait_for 10 log_has 'foreign-frame'
check "... and never reaches its server" sh -c "! grep -q 'GET /foreign/' '$T/site.log'"
check "reader: fetches pass the policy" wait_for 10 log_has 'reader-fetch none'
check "a music: fetch is refused" wait_for 10 log_has 'music-fetch connect-src'
check "reader: images pass" wait_for 10 log_has 'reader-image none'
check "window buttons answer" wait_for 10 log_has 'window.is_maximized {"ok":false}'
check "setting the title is refused by name" wait_for 10 log_has 'window.set_title {"err":"The interface may not call window.set_title."}'
check "the HTTP client refuses AniList" wait_for 10 log_has 'http {"err":"Varnel'"'"'s HTTP client may not reach https://graphql.anilist.co/."}'
kill $SITE
wait $SITE 2>/dev/null
"$VARNEL" 'https://example.org/a'
sleep 1
check "a web address given to a second launch is no deep link" log_lacks 'event deep-link ["https:'
check "a PDF or a folder queues nothing" opened_count_is 1

# The system's opener, through the desktop entry's types and URL scheme.
if [ -n "${DESKTOP_ENTRY:-}" ]; then
  mkdir -p "$XDG_DATA_HOME/applications"
  sed "s|^Exec=varnel |Exec=$VARNEL |" "$DESKTOP_ENTRY" >"$XDG_DATA_HOME/applications/com.varnel.desktop.desktop"
  update-desktop-database "$XDG_DATA_HOME/applications"
  gio open 'varnel://from-the-system?ok=1'
  check "the entry takes varnel: links" wait_for 10 log_has 'event deep-link ["varnel://from-the-system?ok=1"]'
  gio open 'varnel://anilist-auth#x'
  check "a sign-in redirect arrives with its fragment" wait_for 10 log_has 'event deep-link ["varnel://anilist-auth#x"]'
  gio open "$T/lib/Series/Vol 01.CBZ"
  check "the entry takes CBZ files" wait_for 10 opened_count_is 2
fi

xdotool mousemove 20 20 click 3
sleep 1
xwd -root -silent | convert xwd:- "${SHOT_DIR:-$T}/desktop-tray-menu.png" 2>/dev/null || true
check "the right click does not touch the window" visible
xdotool key Down Down Return
check "Quit Varnel ends the program" wait_for 10 gone $PID
check "Quit Varnel exits 0" test "$(exit_status $PID)" = 0
check "the Exit steps ran" grep -q "exit steps done" "$T/stderr.log"

# 2. The folder dialog opens on the page's call and a cancel answers null.
start
"$VARNEL" varnel://probe/folder
dialog_window() { xdotool search --name '^Choose a library folder$' 2>/dev/null | head -1 | grep -q .; }
check "the folder dialog opens" wait_for 15 dialog_window
cancel_dialog() { # Escape until the dialog, which maps a moment after it exists, takes it
  xdotool search --name '^Choose a library folder$' windowfocus key Escape >/dev/null 2>&1
  sleep 0.5
  log_has 'folder {"ok":null}'
}
check "a cancelled dialog answers null" wait_for 15 cancel_dialog
kill $PID
wait $PID 2>/dev/null

# 3. Restart, then close after set_close_to_tray false.
start
"$VARNEL" varnel://probe/restart
check "restart_app starts the program again in the same process" wait_for 20 ready_count_is 2
check "... after the Exit steps" grep -q "exit steps done" "$T/stderr.log"
check "... still running" kill -0 $PID
"$VARNEL" varnel://probe/no-tray-close
check "close without close-to-tray exits" wait_for 10 gone $PID
check "... with status 0" test "$(exit_status $PID)" = 0
check "... after the Exit steps" grep -q "exit steps done" "$T/stderr.log"

# 4. No tray host: a close quits instead of hiding the only window.
kill $TRAY
wait $TRAY 2>/dev/null
start
"$VARNEL" varnel://probe/close
check "without a tray host a close quits" wait_for 10 gone $PID

[ $failures = 0 ] && echo "all passed" || { echo "$failures failed"; cat "$T/stderr.log"; }
exit $((failures > 0))
