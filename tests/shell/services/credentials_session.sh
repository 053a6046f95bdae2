#!/bin/sh
# The credential store in a real Secret Service: a private D-Bus session with
# gnome-keyring-daemon unlocked here, read back with secret-tool.
# Usage: credentials_session.sh VARNEL. Exits 77 (skipped) without the tools.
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
  v=$0
  # A value set through the program is the keyring item of that name.
  check "$("$v" --invoke credential_set "{\"name\":\"varnel.desktop.auth\",\"value\":\"{\\\"token\\\":\\\"t1\\\"}\"}")" "{\"keyring\":true}"
  check "$(secret-tool lookup service com.varnel.desktop account varnel.desktop.auth)" "{\"token\":\"t1\"}"
  check "$("$v" --invoke credential_get "{\"name\":\"varnel.desktop.auth\"}")" "{\"value\":\"{\\\"token\\\":\\\"t1\\\"}\",\"keyring\":true}"
  check "$("$v" --invoke credential_set "{\"name\":\"varnel.suwayomi.pass:http://127.0.0.1:4567|me\",\"value\":\"pw\"}")" "{\"keyring\":true}"
  check "$(secret-tool lookup service com.varnel.desktop account "varnel.suwayomi.pass:http://127.0.0.1:4567|me")" "pw"
  # A value with NUL is refused whole; the kept item stays as it was.
  if out=$("$v" --invoke credential_set "{\"name\":\"varnel.desktop.auth\",\"value\":\"t2\\u0000rest\"}"); then echo "NUL was accepted"; exit 1; fi
  check "$out" "A credential can'"'"'t hold a NUL character."
  check "$(secret-tool lookup service com.varnel.desktop account varnel.desktop.auth)" "{\"token\":\"t1\"}"
  check "$("$v" --invoke credential_delete "{\"name\":\"varnel.desktop.auth\"}")" "{\"keyring\":true}"
  check "$(secret-tool lookup service com.varnel.desktop account varnel.desktop.auth || true)" ""
  check "$("$v" --invoke credential_get "{\"name\":\"varnel.desktop.auth\"}")" "{\"value\":null,\"keyring\":true}"
  # A name outside the list is refused and reaches nothing.
  if out=$("$v" --invoke credential_set "{\"name\":\"opds\",\"value\":\"x\"}"); then echo "opds was accepted"; exit 1; fi
  check "$out" "Varnel keeps no credential named \"opds\"."
  # The catalog password keeps its own commands and its item.
  check "$("$v" --invoke opds_password_set "{\"password\":\"s3cret pw\"}")" "{\"keyring\":true}"
  check "$(secret-tool lookup service com.varnel.desktop account opds)" "s3cret pw"
  check "$("$v" --invoke opds_password_get "{}")" "{\"password\":\"s3cret pw\",\"keyring\":true}"
  check "$("$v" --invoke opds_password_set "{\"password\":\"\"}")" "{\"keyring\":true}"
  check "$(secret-tool lookup service com.varnel.desktop account opds || true)" ""
  # The catalog password as earlier builds stored it is still read.
  printf "old pw" | secret-tool store --label=old xdg:schema com.varnel.desktop.opds service com.varnel.desktop account opds
  check "$("$v" --invoke opds_password_get "{}")" "{\"password\":\"old pw\",\"keyring\":true}"
  echo ok
' "$varnel" 2>/dev/null
