#!/bin/bash
# Browser sign-in in the desktop program, the whole way round, in a real X
# session (Xvfb + a session bus, both made by the caller): the page opens the
# sign-in address in the system browser (a stand-in registered for http
# links that follows the fake site's authorize page to its varnel: redirect
# and hands it to `gio open`), the desktop entry's handler gives the redirect
# to the running program as a deep link, and the page finishes the sign-in
# with the fake tracking sites on 127.0.0.1, whose registration values come
# from the local tracking.json. Exits 77 (skipped) without node, curl or gio.
#   tracking_session_test.sh VARNEL PROBE_JS DESKTOP_ENTRY TRACKING_FAKE_MJS
set -u
for tool in node curl gio update-desktop-database; do
  command -v $tool >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done
VARNEL=$(realpath "$1")
PROBE=$(realpath "$2")
DESKTOP_ENTRY=$(realpath "$3")
FAKE=$(realpath "$4")
. "$(dirname "$(realpath "$0")")/session_lib.sh"
export VARNEL_DESKTOP_TEST_SCRIPT=$PROBE
log_has() { grep -qF -- "$1" "$T/page.log" 2>/dev/null; }
finish() {
  [ $failures = 0 ] && echo "all passed" || { echo "$failures failed"; cat "$T/page.log" "$T/stderr.log"; }
  exit $((failures > 0))
}

# The fake sites, one port each where the origins table puts them (from the
# fifth port of the block on).
node --input-type=module -e '
import { createServer } from "node:net";
const [fake] = process.argv.slice(1);
const { startTrackingFake } = await import(fake);
const free = (p) => new Promise((r) => { const s = createServer().once("error", () => r(false)).listen(p, "127.0.0.1", () => s.close(() => r(true))); });
for (let i = 0; i < 50; i++) {
  const p = 20000 + Math.floor(Math.random() * 40000);
  let ok = true;
  for (let o = 4; o < 12; o++) if (!(await free(p + o))) ok = false;
  if (!ok) continue;
  await startTrackingFake({ originsPort: p });
  console.log(`port ${p}`);
  break;
}
' "$FAKE" >"$T/fake.log" 2>&1 &
wait_for 10 grep -q '^port ' "$T/fake.log" || { echo "FAIL - the fake sites never started"; cat "$T/fake.log"; exit 1; }
export VARNEL_TEST_ORIGINS_PORT=$(sed -n 's/^port //p' "$T/fake.log")

# The fake sites' registration values, kept locally: the program's own build has none.
mkdir -p "$XDG_CONFIG_HOME/com.varnel.desktop"
cat >"$XDG_CONFIG_HOME/com.varnel.desktop/tracking.json" <<'JSON'
{ "anilistClientId": "12345", "malClientId": "test-mal-client",
  "shikimoriClientId": "shiki-test-id", "shikimoriClientSecret": "shiki-test-secret" }
JSON

# The system browser: follows the authorize page to its redirect and opens that.
cat >"$T/browser.sh" <<SH
#!/bin/sh
echo "\$1" >>"$T/opened.log"
to=\$(curl -s --noproxy '*' --max-time 10 -o /dev/null -D - "\$1" | tr -d '\r' | sed -n 's/^[Ll]ocation: //p')
echo "\$to" >>"$T/redirects.log"
exec gio open "\$to"
SH
chmod +x "$T/browser.sh"
mkdir -p "$XDG_DATA_HOME/applications"
cat >"$XDG_DATA_HOME/applications/test-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$T/browser.sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
NoDisplay=true
DESKTOP
sed "s|^Exec=varnel |Exec=$VARNEL |" "$DESKTOP_ENTRY" >"$XDG_DATA_HOME/applications/com.varnel.desktop.desktop"
update-desktop-database "$XDG_DATA_HOME/applications"
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/http=test-browser.desktop
x-scheme-handler/https=test-browser.desktop
x-scheme-handler/varnel=com.varnel.desktop.desktop
LIST

# The session's keyring, where there is one to start.
KEYRING=
if command -v gnome-keyring-daemon >/dev/null && command -v secret-tool >/dev/null; then
  export XDG_RUNTIME_DIR=$T/run
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  printf unlock-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 && KEYRING=1
fi

"$VARNEL" >"$T/stderr.log" 2>&1 &
PID=$!
check "AniList opened its sign-in in the browser" wait_for 60 log_has "asked AniList"
check "AniList connected through the varnel: redirect" wait_for 30 log_has "connected AniList as ali"
check "MyAnimeList connected through the varnel: redirect" wait_for 30 log_has "connected MyAnimeList as mally"
check "Shikimori connected through the varnel: redirect, with the local secret" wait_for 30 log_has "connected Shikimori as shiki"
log_has "failed " && finish
check "the browser was handed the three sign-in pages" test "$(grep -c . "$T/opened.log")" = 3
check "... MyAnimeList's with a plain challenge" grep -q 'code_challenge_method=plain' "$T/opened.log"
# What the redirects carried: AniList's token, MyAnimeList's and Shikimori's codes.
TOKEN=$(sed -n 's/^varnel:\/\/anilist-auth#access_token=\([^&]*\).*/\1/p' "$T/redirects.log")
MAL_CODE=$(sed -n 's/^varnel:\/\/mal-auth?code=\([^&]*\).*/\1/p' "$T/redirects.log")
SHIKIMORI_CODE=$(sed -n 's/^varnel:\/\/shikimori-auth?code=\([^&]*\).*/\1/p' "$T/redirects.log")
check "the redirects carried a token and two codes" test -n "$TOKEN" -a -n "$MAL_CODE" -a -n "$SHIKIMORI_CODE"
all_stored() { log_has "stored AniList true keyring $1" && log_has "stored MyAnimeList true keyring $1" && log_has "stored Shikimori true keyring $1"; }
if [ -n "$KEYRING" ]; then
  check "the credential store holds the three sign-ins in the keyring" all_stored true
  check "... AniList's with its token" sh -c "secret-tool lookup service com.varnel.desktop account varnel.anilist.auth | grep -qF '$TOKEN'"
  for site in mal shikimori; do
    check "... $site's with a token" sh -c "secret-tool lookup service com.varnel.desktop account varnel.$site.auth | grep -qF '\"token\"'"
  done
else
  check "the credential store holds the three sign-ins for the session (no keyring here)" all_stored false
fi
check "local storage keeps no sign-in" wait_for 10 log_has "local storage keeps a sign-in false"

# No callback address, token, code or client secret anywhere the program
# writes (but the registration file itself).
check "the program's output holds no callback address" sh -c "! grep -qE 'anilist-auth|mal-auth|shikimori-auth' '$T/stderr.log'"
SECRET=shiki-test-secret
for what in TOKEN MAL_CODE SHIKIMORI_CODE SECRET; do
  check "no file of the program holds the $what" sh -c "! grep -rqF --exclude=tracking.json -- '${!what}' '$T/stderr.log' '$XDG_CACHE_HOME' '$XDG_DATA_HOME' '$XDG_CONFIG_HOME'"
done
if [ -n "${SHOT_DIR:-}" ]; then # the window repaints a moment after the page settles
  sleep 3
  xwd -root -silent | convert xwd:- "$SHOT_DIR/tracking-connected.png" 2>/dev/null || true
fi
kill $PID
wait $PID 2>/dev/null
finish
