#!/usr/bin/env bash
# Builds the program, the tests and the benchmarks into build/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_UI_PLACEHOLDER=OFF -DVARNEL_TEST_SWITCHES=ON >/dev/null
ninja -C "$root/build" ${VARNEL_JOBS:+-j"$VARNEL_JOBS"}
