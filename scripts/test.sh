#!/usr/bin/env bash
# Installs, builds and runs every test: C++ through CTest (also under
# AddressSanitizer and UBSan), the interface's Vitest tests and the
# Playwright tests against `varnel --serve`.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# VARNEL_JOBS caps the build and test parallelism on a shared machine.
jobs=${VARNEL_JOBS:-$(nproc)}
"$root/scripts/install.sh"
# A full run keeps three builds on disk: say how much room there was.
df -h "$root" | tail -1

# Every C++ source keeps the tree's .clang-format layout.
echo "== C++ layout (clang-format)"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$root" ls-files -z '*.cpp' '*.h'
else
  (cd "$root" && find . \( -path './build*' -o -path '*/node_modules' \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0)
fi | (cd "$root" && xargs -0 clang-format-14 --dry-run -Werror)

# The sanitizer build embeds the placeholder page and skips benchmarks, so it
# can build alongside the main one.
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=ON -DVARNEL_TEST_SWITCHES=ON \
  -DVARNEL_UI_PLACEHOLDER=ON -DVARNEL_BENCH=OFF -DVARNEL_DESKTOP=OFF >/dev/null
"$root/scripts/build.sh"
ninja -C "$root/build-asan" ${VARNEL_JOBS:+-j"$VARNEL_JOBS"}
# Clang's thread-safety analysis over the program (GUARDED_BY and friends);
# compiled, not linked.
echo "== Thread-safety analysis (Clang)"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$root/build-clang" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVARNEL_UI_PLACEHOLDER=ON -DVARNEL_TESTS=OFF -DVARNEL_BENCH=OFF -DVARNEL_DESKTOP=OFF -DVARNEL_TEST_SWITCHES=OFF >/dev/null
# Every translation unit but the PDF writer (qpdf 11's headers do not compile
# as C++20 under Clang 14: a vector of an incomplete type in JSON.hh) and the
# program's own objects, which wait for the lazy loader's list, made by
# linking the whole program (the probe compiles the same main.cpp; the loader
# holds no lock).
mapfile -t objects < <(ninja -C "$root/build-clang" -t targets all | grep -oE '^[^:]+\.cpp\.o' |
  grep -vE 'pdf_writer\.cpp\.o|/varnel\.dir/')
ninja -C "$root/build-clang" ${VARNEL_JOBS:+-j"$VARNEL_JOBS"} "${objects[@]}"

df -h "$root" | tail -1
# Timing-sensitive tests get one more try on a loaded machine; a test that
# fails twice fails the run, and every retry is printed.
echo "== C++ tests"
(cd "$root/build" && ctest -j"$jobs" --output-on-failure --timeout 300 --repeat until-pass:2)
echo "== C++ tests under AddressSanitizer and UBSan"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j"$jobs" --output-on-failure --timeout 600 --repeat until-pass:2)
echo "== Interface checks (types, import directions, lint)"
(cd "$root/ui" && npx tsc --noEmit -p . && node scripts/imports.mjs && npx eslint --max-warnings 0 src scripts e2e bench)
# A disable comment says why, after " -- ".
if grep -rn "eslint-disable" "$root/ui/src" "$root/ui/e2e" "$root/ui/scripts" "$root/ui/bench" | grep -v -- " -- "; then
  echo "eslint-disable comments above give no reason"; exit 1
fi
echo "== Interface tests (Vitest)"
(cd "$root/ui" && npx vitest run --retry=1)
echo "== End-to-end tests (Playwright)"
cd "$root/ui"
export VARNEL_EXE="$root/build/app/varnel"
export VARNEL_UI_TEST_DIST="$root/build/ui/dist-e2e"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
# Node 18's test runner has no --test-concurrency flag.
concurrency=()
node --test-concurrency=4 -e '' 2>/dev/null && concurrency=(--test-concurrency=4)
if ! node --test "${concurrency[@]}" e2e/ 2>&1 | tee "$log"; then
  mapfile -t again < <(grep -oE "location: '[^']*/e2e/[^/':]+\.test\.mjs" "$log" | sed -E "s/^location: '//; s|^file://||" | sort -u)
  [ ${#again[@]} -gt 0 ] || again=(e2e/)
  echo "== Retrying the failed end-to-end files once: ${again[*]}"
  node --test "${concurrency[@]}" "${again[@]}"
fi
