#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need,
# then the interface's npm packages. Quick when everything is present.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
mapfile -t pkgs < <(grep -v '^\s*#' "$here/packages.txt" | tr ' ' '\n' | sed '/^$/d')
# Debian's nodejs comes without npm; a Node package that brings its own npm
# keeps it.
command -v npm >/dev/null || pkgs+=(npm)

missing=()
for p in "${pkgs[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${pkgs[@]}" >/dev/null
fi

if [[ ! -d "$root/ui/node_modules" || "$root/ui/package-lock.json" -nt "$root/ui/node_modules/.package-lock.json" ]]; then
  (cd "$root/ui" && npm ci --no-audit --no-fund --loglevel=error)
fi

# The speech engine's ONNX runtime, pinned by its own lock. Its install
# script would fetch from outside the registry; the package already
# carries the linux-x64 library.
runtime="$root/media/kokoro/runtime"
if [[ ! -d "$runtime/node_modules" || "$runtime/package-lock.json" -nt "$runtime/node_modules/.package-lock.json" ]]; then
  (cd "$runtime" && ONNXRUNTIME_NODE_INSTALL=skip npm ci --no-audit --no-fund --loglevel=error)
fi
