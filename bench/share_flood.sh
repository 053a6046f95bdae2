#!/bin/bash
# Device B's share ports and interface host under a LAN flood from node A
# (bench/share_flood.py, from 20 addresses of A's), in the namespace pair of
# tests/share/ns_pair.sh, with B under prlimit --nofile=1024:1024.
#
# Probes, one at a time, quiet and then with the flood running: GET
# /share/hello on the plain and on the TLS port from A's own address, and
# a command on B's interface host; each must answer within 2 s. With the
# flood running A's program also sends B a volume over TLS, which B
# accepts. Then, with the flood stopped: an offer whose sizes pass 2^64, and
# 1,000 offers of 1.9 MB from one address (B's resident memory after the
# first 8 and after all, and the size of B's share_incoming).
#
# usage: share_flood.sh VARNEL [ROUNDS]
set -uo pipefail
varnel=$(realpath "$1")
rounds=${2:-40}
mode=bench
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/share/ns_pair.sh"

serve a
serve_wrap=(prlimit --nofile=1024:1024)
serve b
mkdir -p "$work/a/lib/Blue Harbor" "$work/b/lib"
head -c 2000000 /dev/urandom >"$work/a/lib/Blue Harbor/Vol 01.cbz"
a=$(call a share_start "{\"name\":\"Studio A\",\"roots\":[\"$work/a/lib\"]}")
b=$(call b share_start "{\"name\":\"Desk B\",\"roots\":[\"$work/b/lib\"]}")
b_id=$(jq -r .ok.id <<<"$b")
wait_peers a 10 "map(select(.id == \"$b_id\" and .secure)) | length == 1" || { echo "FAIL: A never saw B"; exit 1; }
for i in $(seq 100 119); do in_node a ip addr add "10.77.0.$i/24" dev veth-a; done
sources=$(seq -s, -f '10.77.0.%g' 100 119)

rss_kib() { awk '/VmRSS/ {print $2}' "/proc/${serve_pid[b]}/status"; }
# One round of probes, appended to file $1 as "KIND STATUS SECONDS".
probe() {
  {
    echo "plain $(in_node a curl -s -o /dev/null --max-time 5 --interface 10.77.0.1 -w '%{http_code} %{time_total}' \
      http://10.77.0.2:4570/share/hello)"
    echo "tls $(in_node a curl -sk -o /dev/null --max-time 5 --interface 10.77.0.1 -w '%{http_code} %{time_total}' \
      https://10.77.0.2:4571/share/hello)"
    echo "command $(in_node b curl -s -o /dev/null --max-time 5 -w '%{http_code} %{time_total}' -X POST \
      -H "X-Varnel-Token: ${token[b]}" -H 'Content-Type: application/json' --data '{}' \
      "http://127.0.0.1:${serve_port[b]}/ipc/cpu_count")"
    echo "threads 0 $(awk '/Threads/ {print $2}' "/proc/${serve_pid[b]}/status")"
  } >>"$1"
}
measure() {
  for _ in $(seq "$rounds"); do
    probe "$work/$1.txt"
    sleep 0.2
  done
}
# Median and worst time, failures (no 200 within 2 s) per kind; peak threads.
summary() {
  /usr/bin/python3 - "$work/$1.txt" <<'EOF'
import json, sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
out = {}
for kind in ("plain", "tls", "command"):
    times = sorted(float(r[2]) for r in rows if r[0] == kind)
    fails = sum(1 for r in rows if r[0] == kind and (r[1] != "200" or float(r[2]) > 2))
    out[kind] = {"median_ms": round(times[len(times) // 2] * 1000, 1), "worst_ms": round(times[-1] * 1000, 1),
                 "failed": fails, "rounds": len(times)}
out["threads_max"] = max(int(float(r[2])) for r in rows if r[0] == "threads")
print(json.dumps(out))
EOF
}

measure quiet
echo "quiet: $(summary quiet)"

coproc FLOOD { exec nsenter -t "${node_pid[a]}" -n -m -r -w -- /usr/bin/python3 "$here/share_flood.py" flood \
  10.77.0.2 4570 4571 "$sources"; }
pids+=($FLOOD_PID)
read -r -t 60 up <&"${FLOOD[0]}" || { echo "FAIL: the flood did not start"; exit 1; }
sleep 3
echo "B under the flood: fds $(ls "/proc/${serve_pid[b]}/fd" | wc -l)," \
  "threads $(awk '/Threads/ {print $2}' "/proc/${serve_pid[b]}/status")"
# A real send while the flood runs: A offers a volume over TLS, B accepts.
t0=$(date +%s%N)
items=$(call a share_series_items "{\"path\":\"$work/a/lib/Blue Harbor\",\"title\":\"Blue Harbor\"}" | jq -c .ok)
tid=$(call a share_send "{\"peerId\":\"$b_id\",\"items\":$items}" | jq -r .ok)
offer=""
for _ in $(seq 100); do
  offer=$(call b share_incoming | jq -r '[.ok[] | select(.status == "pending")][0].id // empty')
  [[ -n $offer ]] && break
  sleep 0.1
done
offered_ms=$((($(date +%s%N) - t0) / 1000000))
call b share_respond "{\"id\":\"$offer\",\"accept\":true}" >/dev/null
status=""
for _ in $(seq 300); do
  status=$(call a share_transfers | jq -r ".ok[] | select(.id == \"$tid\") | .status")
  [[ $status == done || $status == failed ]] && break
  sleep 0.1
done
echo "send under the flood: offer seen on B after ${offered_ms} ms, transfer $status after" \
  "$((($(date +%s%N) - t0) / 1000000)) ms"
measure flood
echo "flood: $(summary flood)"
exec {FLOOD[1]}>&-
read -r -t 20 renewed <&"${FLOOD[0]}"
echo "flood connections: $renewed"

# Offers: the 2^64 one first, from an address of its own.
wrapped=$(in_node a curl -s --interface 10.77.0.119 -o /dev/null -w '%{http_code}' -X POST \
  -H 'Content-Type: application/json' --data \
  '{"from":{"id":"f100d00000000002","name":"W","platform":"linux","version":"0.11.0"},"items":[{"series":"S","kind":"volume","name":"a.cbz","size":18446744073709551615},{"series":"S","kind":"volume","name":"b.cbz","size":2}]}' \
  http://10.77.0.2:4570/share/offer)
echo "offer of 2^64-1 + 2 bytes: status $wrapped"
rss0=$(rss_kib)
first=$(in_node a /usr/bin/python3 "$here/share_flood.py" offers 10.77.0.2 4570 8)
rss8=$(rss_kib)
rest=$(in_node a /usr/bin/python3 "$here/share_flood.py" offers 10.77.0.2 4570 992)
rss1000=$(rss_kib)
incoming=$(call b share_incoming | wc -c)
echo "1,000 offers from one address: first 8 $first, then $rest"
echo "B resident KiB: before $rss0, after 8 $rss8, after 1,000 $rss1000; share_incoming $incoming bytes"
