#!/bin/bash
# One lettered chapter translated in the real desktop window (WebKitGTK under
# Xvfb, with the fake language-model server on 127.0.0.1), then the canvas
# metrics of the lettering faces beside Chromium's. Prints both and leaves a
# screenshot in SHOT_DIR (default: the scratch folder, removed at the end).
#   xvfb-run -a -s "-screen 0 1400x1000x24" dbus-run-session -- ui/bench/overlay_webkit.sh build/app/varnel
set -u
VARNEL=$(realpath "$1")
HERE=$(dirname "$(realpath "$0")")
T=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$T"' EXIT
export XDG_CACHE_HOME=$T/cache XDG_DATA_HOME=$T/data XDG_CONFIG_HOME=$T/config HOME=$T VARNEL_DESKTOP_TEST_LOG=$T/page.log
mkfifo "$T/llm.in"
python3 "$HERE/../../tests/translate/fake_llm.py" <"$T/llm.in" >"$T/llm.port" &
exec 3>"$T/llm.in"
for _ in $(seq 50); do [ -s "$T/llm.port" ] && break; sleep 0.1; done
LLM="http://127.0.0.1:$(head -1 "$T/llm.port")"
curl -s -X POST "$LLM/_script" -d '[{"path":"/v1/chat/completions","body":{"choices":[{"message":{"content":"1. ¿ADÓNDE VAS? ¡ESPÉRAME!"}}]}}]' >/dev/null
sed "s|__LLM__|$LLM|" "$HERE/overlay_metrics.js" >"$T/probe.js"
export VARNEL_DESKTOP_TEST_SCRIPT=$T/probe.js

# A chapter of two lettered pages.
mkdir -p "$T/lib/Lettered" "$T/pages"
for text in "WHERE ARE
YOU GOING?" "HOLD ON,
WAIT FOR ME!"; do
  i=$((${i:-0} + 1))
  vips text "$T/mask.png" "$text" --font "DejaVu Sans Bold 30" --dpi 72 --align centre
  vips invert "$T/mask.png" "$T/ink.png"
  vips embed "$T/ink.png" "$T/pages/00$i.png" 120 200 600 900 --extend white
done
(cd "$T/pages" && zip -q -0 "$T/lib/Lettered/Chapter 01.cbz" 001.png 002.png)

"$VARNEL" >"$T/stderr.log" 2>&1 &
for _ in $(seq 300); do n=$(grep -c '^ready' "$T/page.log" 2>/dev/null); [ "${n:-0}" -ge 2 ] && break; sleep 0.1; done
"$VARNEL" "$T/lib/Lettered/Chapter 01.cbz"
for _ in $(seq 900); do grep -q '^lines \|^no overlay' "$T/page.log" 2>/dev/null && break; sleep 0.1; done
sleep 1
xwd -root -silent | convert xwd:- "${SHOT_DIR:-$T}/overlay-webkit.png" 2>/dev/null || true
echo "WebKitGTK:"
grep '^lines \|^no overlay' "$T/page.log"
grep '^metrics ' "$T/page.log" | sed 's/^metrics //' >"$T/webkit.json"
node "$HERE/overlay_webkit.mjs" "$T/webkit.json" "$HERE/overlay_metrics.js"
