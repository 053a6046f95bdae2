#!/usr/bin/env bash
# Installs, builds and runs every test: C++ through CTest (also under
# AddressSanitizer and UBSan), the interface's Vitest tests and the
# Playwright tests against `varnel --serve`.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs=$(nproc)
"$root/scripts/install.sh"

# The sanitizer build embeds the placeholder page and skips benchmarks, so it
# can build alongside the main one.
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=ON \
  -DVARNEL_UI_PLACEHOLDER=ON -DVARNEL_BENCH=OFF -DVARNEL_DESKTOP=OFF >/dev/null
"$root/scripts/build.sh"
ninja -C "$root/build-asan"

echo "== C++ tests"
(cd "$root/build" && ctest -j"$jobs" --output-on-failure --timeout 300)
echo "== C++ tests under AddressSanitizer and UBSan"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j"$jobs" --output-on-failure --timeout 600)
echo "== Interface tests (Vitest)"
(cd "$root/ui" && npx vitest run)
echo "== End-to-end tests (Playwright)"
(cd "$root/ui" && VARNEL_EXE="$root/build/app/varnel" node --test --test-concurrency=4 e2e/)
