#!/bin/sh
# A test release of the managed Suwayomi server, for the end-to-end tests and
# trying the managed server by hand: DIR/release-linux-x64.tar.gz holding
# bin/Suwayomi-Server.jar (with WebUI.zip) and jre/bin/java (the stand-in
# build/tests/support/fake_java), and DIR/scenario.json for
# build/tests/support/fake_mangadex, whose release feed lists it with its
# SHA-256 digest.
#   make_suwayomi_release.sh FAKE_JAVA DIR [VERSION]
# Then: fake_mangadex DIR/scenario.json DIR/tls prints the origin and CA file
# for VARNEL_SUWAYOMI_RELEASES and VARNEL_SUWAYOMI_CA_FILE. The stand-in
# listens on 127.0.0.1:4567: use a network namespace of its own
# (unshare -rn, lo up).
set -eu
java=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)
version=${3:-v1.0.0}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
top="$stage/Suwayomi-Server-$version-linux-x64"
mkdir -p "$top/bin" "$top/jre/bin" "$stage/webui"
printf '<!doctype html><title>Suwayomi %s</title>\n' "$version" >"$stage/webui/index.html"
(cd "$stage/webui" && zip -qr "$stage/WebUI.zip" .)
(cd "$stage" && zip -q "$top/bin/Suwayomi-Server.jar" WebUI.zip)
cp "$java" "$top/jre/bin/java"
echo "$version" >"$top/jre/bin/version"
tar -czf "$dir/release-linux-x64.tar.gz" -C "$stage" "Suwayomi-Server-$version-linux-x64"
sha=$(sha256sum "$dir/release-linux-x64.tar.gz" | cut -c1-64)
cat >"$dir/scenario.json" <<EOF
{"routes": {
  "/repos/Suwayomi/Suwayomi-Server/releases/latest": {"type": "application/json",
    "body": "{\"tag_name\": \"$version\", \"assets\": [{\"name\": \"Suwayomi-Server-$version-linux-x64.tar.gz\", \"browser_download_url\": \"{origin}/dl/release-linux-x64.tar.gz\", \"digest\": \"sha256:$sha\"}]}"},
  "/dl/release-linux-x64.tar.gz": {"file": "$dir/release-linux-x64.tar.gz"}}}
EOF
