#!/usr/bin/env bash
# Installs, builds and starts Varnel: the window where a display exists,
# otherwise the loopback host, which prints the URL to open in a browser.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install.sh"
"$root/scripts/build.sh"
exec "$root/build/app/varnel" "$@"
