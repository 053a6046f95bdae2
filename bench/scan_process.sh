#!/usr/bin/env bash
# Scans through the real program, in one run:
#   - a cold `varnel --invoke scan_library` of 500 series (a new process each
#     time) beside a Python script that opens every volume's central
#     directory (zipfile.ZipFile(...).namelist());
#   - the system calls per series of that scan (strace -c, when installed);
#   - RSS of `varnel --serve` after the first and the twentieth scan_library
#     of 2,000 series.
# Each series holds 10 CBZ volumes of 40 one-byte pages, hard links to one
# archive. Usage: scan_process.sh VARNEL_EXE
set -euo pipefail
exe=${1:?usage: scan_process.sh VARNEL_EXE}
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"

python3 - "$work" <<'EOF'
import os, sys, zipfile
work = sys.argv[1]
vol = os.path.join(work, "volume.cbz")
with zipfile.ZipFile(vol, "w", zipfile.ZIP_STORED) as z:
    for p in range(40):
        z.writestr("%03d.jpg" % p, b"x")
for root, count in (("small", 500), ("large", 2000)):
    for s in range(count):
        d = os.path.join(work, root, "Series %d" % s)
        os.makedirs(d)
        for v in range(1, 11):
            os.link(vol, os.path.join(d, "Vol %d.cbz" % v))
EOF

# best_of N CMD…: the shortest wall time of N runs, in seconds.
best_of() {
  python3 - "$@" <<'EOF'
import subprocess, sys, time
best = None
for _ in range(int(sys.argv[1])):
    t = time.perf_counter()
    subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    best = min(best or 1e9, time.perf_counter() - t)
print(round(best, 4))
EOF
}

cat > "$work/names.py" <<'EOF'
import os, sys, zipfile
root = sys.argv[1]
for series in sorted(os.listdir(root)):
    folder = os.path.join(root, series)
    for name in sorted(os.listdir(folder)):
        zipfile.ZipFile(os.path.join(folder, name)).namelist()
EOF

args="{\"root\": \"$work/small\"}"
ours=$(best_of 5 "$exe" --invoke scan_library "$args")
python=$(best_of 5 python3 "$work/names.py" "$work/small")
mkdir -p "$work/empty"
startup=$(best_of 5 "$exe" --invoke scan_library "{\"root\": \"$work/empty\"}")
echo "cold --invoke scan_library, 500 series: ${ours}s; Python namelist of every volume: ${python}s; ratio $(python3 -c "print(round($ours/$python, 3))")"
echo "  of which start-up (an empty root): ${startup}s"

if command -v strace > /dev/null; then
  strace -f -c -o "$work/strace.txt" "$exe" --invoke scan_library "$args" > /dev/null 2>&1
  strace -f -c -o "$work/strace-empty.txt" "$exe" --invoke scan_library "{\"root\": \"$work/empty\"}" > /dev/null 2>&1
  total() { awk '$NF == "total" { print $4 }' "$1"; }
  echo "system calls per series: $(python3 -c "print(round(($(total "$work/strace.txt") - $(total "$work/strace-empty.txt")) / 500, 1))") (strace -c, start-up subtracted)"
  awk '$NF != "total" && $4 ~ /^[0-9]+$/ && $4 >= 1000 { printf "  %s %.1f per series\n", $NF, $4 / 500 }' "$work/strace.txt"
else
  echo "strace is not installed: system calls not counted"
fi

mkfifo "$work/out"
"$exe" --serve > "$work/out" 2> /dev/null &
server=$!
read -r url < "$work/out"
exec 3< "$work/out"
base=${url%%/\?t=*}
token=${url##*t=}
scan() {
  curl -s -o /dev/null -X POST -H "X-Varnel-Token: $token" -H "Content-Type: application/json" \
    --data "{\"root\": \"$work/large\"}" "$base/ipc/scan_library"
}
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$server/status"; }
scan
first=$(rss)
for _ in $(seq 19); do scan; done
twentieth=$(rss)
echo "varnel --serve RSS after scan_library of 2,000 series: first ${first} KiB, twentieth ${twentieth} KiB ($(python3 -c "print(round(100 * ($twentieth - $first) / $first, 1))")%)"
