#!/bin/sh
# The password in a real Secret Service: a private D-Bus session with
# gnome-keyring-daemon unlocked here, read back with secret-tool.
# Usage: keyring_session.sh VARNEL. Exits 77 (skipped) without the tools.
set -eu
varnel=$1
for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed"; exit 77; }
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
unset DISPLAY
exec dbus-run-session -- sh -eu -c '
  printf unlock-for-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  check() { [ "$1" = "$2" ] || { echo "expected [$2], got [$1]"; exit 1; }; }
  check "$("$0" --invoke opds_password_set "{\"password\":\"s3cret pw\"}")" "{\"keyring\":true}"
  check "$(secret-tool lookup service com.varnel.desktop account opds)" "s3cret pw"
  check "$("$0" --invoke opds_password_get "{}")" "{\"password\":\"s3cret pw\",\"keyring\":true}"
  check "$("$0" --invoke opds_password_set "{\"password\":\"\"}")" "{\"keyring\":true}"
  check "$(secret-tool lookup service com.varnel.desktop account opds || true)" ""
  echo ok
' "$varnel" 2>/dev/null
