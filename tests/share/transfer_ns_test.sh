#!/bin/bash
# Two programs send series to each other over TLS on the namespace pair of
# ns_pair.sh, driven only by commands over /ipc: a push of volumes and a
# packed chapter, skips, a decline, cancels, an impostor's certificate and
# a TLS port that refuses (no plain-HTTP fall-back, checked with tshark on
# the veth), no staging left behind, and B's pinned id advertised without
# TLS (refused, not a byte sent) beside a device never pinned (plain HTTP).
#
# usage: transfer_ns_test.sh VARNEL [bench GIB | show]
set -uo pipefail
varnel=$(realpath "$1")
mode=${2:-test}
gib=${3:-2}

source "$(dirname "$0")/ns_pair.sh"
for tool in tshark openssl python3 zip unzip; do command -v "$tool" >/dev/null || skip "no $tool"; done
[[ $mode != bench ]] || command -v socat >/dev/null || skip "no socat"

serve a
serve b

# A's library: two volumes and a chapter folder of pages.
series="$work/a/lib/Blue Harbor"
mkdir -p "$series/volumes cbz" "$series/Ch 5" "$work/b/lib"
if [[ $mode == bench ]]; then
  for i in $(seq -w 1 $((gib * 4))); do head -c 268435456 /dev/urandom >"$series/volumes cbz/Vol $i.cbz"; done
else
  for v in 01 02; do
    mkdir -p "$work/pages-$v"
    for p in 1 2 3; do head -c $((v == 1 ? 1000000 : 200000)) /dev/urandom >"$work/pages-$v/00$p.jpg"; done
    zip -0 -q -j "$series/volumes cbz/Vol $v.cbz" "$work/pages-$v/"*.jpg
  done
  for p in 1 2 10; do head -c 200000 /dev/urandom >"$series/Ch 5/$p.jpg"; done
  echo '<ComicInfo/>' >"$series/Ch 5/ComicInfo.xml"
  echo notes >"$series/Ch 5/notes.txt"
fi

a=$(call a share_start "{\"name\":\"Studio A\",\"roots\":[\"$work/a/lib\"]}")
b=$(call b share_start "{\"name\":\"Desk B\",\"roots\":[\"$work/b/lib\"]}")
a_id=$(jq -r .ok.id <<<"$a")
b_id=$(jq -r .ok.id <<<"$b")
check "A lists B as secure" "wait_peers a 10 'map(select(.id == \"$b_id\" and .secure)) | length == 1'"

# Everything A sends on the veth, for the plain-HTTP check at the end.
bg_node a tshark -i veth-a -w "$work/veth.pcap" -f tcp -q >/dev/null 2>&1
tshark_pid=$!
for _ in $(seq 100); do [[ -s $work/veth.pcap ]] && break; sleep 0.1; done

items=$(call a share_series_items "{\"path\":\"$series\",\"title\":\"Blue Harbor\"}" | jq -c .ok)
# Sends the items of jq filter $1 to peer $2; prints the transfer id.
send() { call a share_send "{\"peerId\":\"$2\",\"items\":$(jq -c "$1" <<<"$items")}" | jq -r .ok; }
transfer() { call a share_transfers | jq -c ".ok[] | select(.id == \"$1\")"; }
# Waits up to $2 seconds for transfer $1 on A to satisfy the jq test $3.
wait_transfer() {
  local deadline=$((SECONDS + $2)) t
  while ((SECONDS < deadline)); do
    t=$(transfer "$1")
    jq -e "$3" <<<"$t" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "  transfer: $t"
  return 1
}
# The newest pending offer on B, once it came.
pending_offer() {
  local id
  for _ in $(seq 100); do
    id=$(call b share_incoming | jq -r '[.ok[] | select(.status == "pending")][0].id // empty')
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# The peak resident set of process $1 in KiB.
peak_kib() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }

declare -A peak
if [[ $mode == bench ]]; then
  bytes=$((gib * 1073741824))
  t0=$(date +%s%N)
  tid=$(send 'map(select(.kind == "volume"))' "$b_id")
  offer=$(pending_offer)
  call b share_respond "{\"id\":\"$offer\",\"accept\":true}" >/dev/null
  wait_transfer "$tid" 600 '.status == "done"' || exit 1
  ours=$((($(date +%s%N) - t0) / 1000000))
  for n in a b; do peak[$n]=$(peak_kib "${serve_pid[$n]}"); done
  # The reference: socat copies the same files to the same address.
  bg_node b socat -u TCP-LISTEN:4999,reuseaddr OPEN:/dev/null,wronly
  sleep 0.5
  t0=$(date +%s%N)
  cat "$series/volumes cbz/"*.cbz | in_node a socat -u - TCP:10.77.0.2:4999
  theirs=$((($(date +%s%N) - t0) / 1000000))
  echo "push ${gib} GiB over TLS: varnel ${ours} ms ($((bytes / 1048576 * 1000 / ours)) MiB/s)," \
    "socat ${theirs} ms ($((bytes / 1048576 * 1000 / theirs)) MiB/s), throughput ratio" \
    "$(awk "BEGIN {printf \"%.2f\", $theirs / $ours}")"
  echo "peak RSS KiB: sender ${peak[a]} receiver ${peak[b]}"
  exit 0
fi

# 1. A push of volumes and a packed chapter ends "done" and lands in B's library.
check "the series offers two volumes and the chapter folder" \
  "jq -e 'map(.kind + \":\" + .name) == [\"volume:Vol 01.cbz\", \"volume:Vol 02.cbz\", \"chapter:Ch 5.cbz\"]' <<<'$items' >/dev/null"
tid=$(send . "$b_id")
offer=$(pending_offer)
check "B got the offer, pinned to A's certificate" \
  "call b share_incoming | jq -e '.ok[0].from.id == \"$a_id\" and .ok[0].peer_fp == \"$(jq -r .ok.fingerprint <<<"$a")\"' >/dev/null"
check "A waits for B" "wait_transfer $tid 5 '.status == \"waiting\"'"
call b share_respond "{\"id\":\"$offer\",\"accept\":true}" >/dev/null
check "the push ends done on A" "wait_transfer $tid 60 '.status == \"done\" and .done == 3 and .bytes == .total'"
landed="$work/b/lib/Blue Harbor"
check "the volumes landed byte for byte" \
  "cmp -s '$series/volumes cbz/Vol 01.cbz' '$landed/volumes cbz/Vol 01.cbz' && cmp -s '$series/volumes cbz/Vol 02.cbz' '$landed/volumes cbz/Vol 02.cbz'"
check "the chapter landed as a stored CBZ of its pages" \
  "[[ \$(unzip -Z1 '$landed/chapters/Ch 5.cbz' | tr '\n' ' ') == '1.jpg 10.jpg 2.jpg ComicInfo.xml ' ]] && unzip -Z -v '$landed/chapters/Ch 5.cbz' | grep 'none (stored)' >/dev/null"
check "B's offer is done" "call b share_incoming | jq -e '.ok[] | select(.id == \"$offer\") | .status == \"done\" and .received == [0,1,2]' >/dev/null"
# The chapter came with the volumes: it lands on the series' "chapters"
# shelf, and B's reader lists what A's does.
check "the chapter landed on the shelf, beside where the volumes read" "[[ -f '$landed/chapters/Ch 5.cbz' ]]"
reader_labels() { call "$1" reader_chapters "{\"path\":\"$2\"}" | jq -c '[.ok[].label]'; }
check "B's reader lists the volumes and the chapter, as A's does" \
  "[[ \$(reader_labels b '$landed') == '[\"Vol 01.cbz\",\"Vol 02.cbz\",\"Ch 5.cbz\"]' && \$(reader_labels a '$series') == '[\"Vol 01.cbz\",\"Vol 02.cbz\",\"Ch 5\"]' ]] || { reader_labels a '$series'; reader_labels b '$landed'; false; }"

if [[ $mode == show ]]; then
  echo "== B's share_incoming"; call b share_incoming | jq -c '.ok[0] | {status, received, skipped, folders}'
  echo "== A's transfer"; transfer "$tid" | jq -c '{status, done, count, bytes, total}'
  echo "== A scans its library"; call a scan_library "{\"root\":\"$work/a/lib\"}" | jq -c '.ok | map({title, chapters, vols})'
  echo "== B scans its library"; call b scan_library "{\"root\":\"$work/b/lib\"}" | jq -c '.ok | map({title, path, chapters, vols})'
  echo "== B opens the first page"; call b reader_page "{\"path\":\"$landed\",\"chapterIndex\":0,\"pageIndex\":0}" | jq -c .
  exit 0
fi

# 2. The same again: B has every item, so nothing is uploaded.
tid=$(send . "$b_id")
offer=$(pending_offer)
call b share_respond "{\"id\":\"$offer\",\"accept\":true}" >/dev/null
check "a second push skips everything and ends done" "wait_transfer $tid 20 '.status == \"done\" and .done == 3'"

# A chapter alone, sent to B's series now organized into volumes, joins
# the shelf: B's reader lists the volumes and both chapters.
mkdir -p "$series/Ch 6"
head -c 200000 /dev/urandom >"$series/Ch 6/1.jpg"
more=$(call a share_series_items "{\"path\":\"$series\",\"title\":\"Blue Harbor\"}" | jq -c .ok)
tid=$(call a share_send "{\"peerId\":\"$b_id\",\"items\":$(jq -c 'map(select(.name == "Ch 6.cbz"))' <<<"$more")}" | jq -r .ok)
offer=$(pending_offer)
call b share_respond "{\"id\":\"$offer\",\"accept\":true}" >/dev/null
check "the lone chapter is received" "wait_transfer $tid 20 '.status == \"done\" and .done == 1'"
check "B's reader lists the volumes and both chapters" \
  "[[ \$(reader_labels b '$landed') == '[\"Vol 01.cbz\",\"Vol 02.cbz\",\"Ch 5.cbz\",\"Ch 6.cbz\"]' ]] || { reader_labels b '$landed'; false; }"
rm -r "$series/Ch 6"

# 3. Declined on B; cancelled on A while waiting; cancelled on B.
tid=$(send '.[:1]' "$b_id")
offer=$(pending_offer)
call b share_respond "{\"id\":\"$offer\",\"accept\":false}" >/dev/null
check "a declined offer ends declined" "wait_transfer $tid 10 '.status == \"declined\"'"
tid=$(send '.[:1]' "$b_id")
offer=$(pending_offer)
call a share_cancel "{\"id\":\"$tid\"}" >/dev/null
check "a cancel on A ends cancelled" "wait_transfer $tid 10 '.status == \"cancelled\"'"
check "and cancels B's offer" \
  "for _ in \$(seq 50); do call b share_incoming | jq -e '.ok[] | select(.id == \"$offer\") | .status == \"cancelled\"' >/dev/null && break; sleep 0.1; done"
tid=$(send '.[:1]' "$b_id")
offer=$(pending_offer)
call b share_cancel "{\"id\":\"$offer\"}" >/dev/null
check "a cancel on B ends cancelled on A" "wait_transfer $tid 10 '.status == \"cancelled\"'"

# 4. Impostors on B's address: one TLS port with another certificate, one
# that refuses; both advertise a plain HTTP port that would see a downgrade.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=varnel.local -days 2 \
  -keyout "$work/imp.key" -out "$work/imp.pem" >/dev/null 2>&1
bg_node b openssl s_server -accept 4572 -cert "$work/imp.pem" -key "$work/imp.key" -www -quiet >/dev/null 2>&1
bg_node b /usr/bin/python3 -c 'import socket,time
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("0.0.0.0", 4573)); s.listen(8); time.sleep(600)' \
  </dev/null >/dev/null 2>&1
b_fp=$(jq -r .ok.fingerprint <<<"$b")
cat >"$work/impostors.py" <<EOF
import socket, sys
from zeroconf import ServiceInfo, Zeroconf
zc = Zeroconf(interfaces=["10.77.0.2"])
infos = [ServiceInfo("_varnel._tcp.local.", name + "._varnel._tcp.local.", port=4573,
                     addresses=[socket.inet_aton("10.77.0.2")], server=host + ".local.",
                     properties={"id": ident, "name": name, "platform": "linux", "role": "server",
                                 "tls": tls, "fp": "$b_fp"})
         for name, host, ident, tls in [("Impostor", "imp", "1111111111111111", "4572"),
                                        ("Closed", "closed", "2222222222222222", "4574")]]
for info in infos: zc.register_service(info)
print("up", flush=True)
sys.stdin.read()
EOF
coproc IMP { exec nsenter -t "${node_pid[b]}" -n -m -r -w -- /usr/bin/python3 "$work/impostors.py"; }
pids+=($IMP_PID)
read -r -t 10 up <&"${IMP[0]}"
check "A lists both impostors as secure" \
  "wait_peers a 10 'map(select((.id == \"1111111111111111\" or .id == \"2222222222222222\") and .secure)) | length == 2'"
tid=$(send '.[:1]' 1111111111111111)
check "another certificate gives the certificate message" \
  "wait_transfer $tid 20 '.status == \"failed\" and .error == \"Impostor isn'\\''t the device it says it is (its security certificate changed). Turn Share off and on there, then try again.\"'"
tid=$(send '.[:1]' 2222222222222222)
check "a refusing TLS port gives the reach message, not HTTP" \
  "wait_transfer $tid 20 '.status == \"failed\" and (.error | startswith(\"Couldn'\\''t reach Closed.\"))'"
exec {IMP[1]}>&-

sleep 1
kill "$tshark_pid" 2>/dev/null
wait "$tshark_pid" 2>/dev/null
plain=$(tshark -r "$work/veth.pcap" -Y 'tcp.flags.syn == 1 && tcp.flags.ack == 0 && !(tcp.dstport in {4571 4572 4574})' 2>/dev/null | wc -l)
tls=$(tshark -r "$work/veth.pcap" -Y 'tcp.flags.syn == 1 && tcp.flags.ack == 0 && tcp.dstport == 4571' 2>/dev/null | wc -l)
check "tshark on the veth: TLS connections to B and no plain-HTTP connection" '((tls > 0 && plain == 0))'
check "no staging left on A" "[[ -z \$(ls -A '$work/a/run/varnel-share' 2>/dev/null) ]]"
check "no .part left on B" "[[ -z \$(find '$work/b/lib' -name '*.part') ]]"

# 5. The routes of the real program, from A over the pair (plain HTTP now
# that the capture is over): METHOD PATH BODY STATUS ANSWER.
route_table=$(cat <<'EOF'
GET|/share/hello||200|
HEAD|/share/hello||404|
POST|/share/hello||404|{"error":"not found"}
GET|/share/presence||404|{"error":"not found"}
POST|/share/presence|{|400|{"error":"bad device"}
GET|/share/inbox||400|{"error":"device required"}
GET|/share/inbox?device=nobody||200|{"offers":[]}
POST|/share/inbox/x|[]|400|{"error":"bad answer"}
POST|/share/inbox/x|{"device":"d","status":"done"}|404|{"error":"no such offer"}
PUT|/share/inbox/x||404|{"error":"not found"}
GET|/share/pull/x||400|{"error":"bad request"}
GET|/share/pull/x/0?device=d||404|{"error":"no such item"}
POST|/share/offer|{}|400|{"error":"bad offer"}
GET|/share/offer/||404|{"error":"no such offer"}
POST|/share/offer/abc||405|{"error":"method not allowed"}
GET|/share/offer/abc/cancel||405|{"error":"method not allowed"}
POST|/share/offer/abc/cancel||200|{"ok":true}
PUT|/share/upload/abc/-1||400|{"error":"bad upload"}
PUT|/share/upload/abc/1/2||400|{"error":"bad upload"}
PUT|/share/upload/abc/18446744073709551616||400|{"error":"bad upload"}
POST|/share/upload/abc/+3||404|{"error":"no such offer"}
GET|/share/nothing||404|{"error":"not found"}
EOF
)
while IFS='|' read -r method path body want_status want_body; do
  head_flag=()
  [[ $method == HEAD ]] && head_flag=(-I)
  got=$(in_node a curl -s "${head_flag[@]}" -o "$work/route.body" -w '%{http_code}' -X "$method" \
    ${body:+--data "$body"} "http://10.77.0.2:4570$path")
  got_body=$(cat "$work/route.body")
  if [[ $method == GET && $path == /share/hello ]]; then
    want_body=$b_id
    got_body=$(jq -r .id <<<"$got_body")
  fi
  [[ $method == HEAD ]] && got_body=""
  check "route $method $path" "[[ \$got == '$want_status' && \$got_body == '$want_body' ]]"
done <<<"$route_table"

# 6. With B's own service off, B's node advertises B's pinned id through
# its Avahi daemon without TLS, and a device never pinned without TLS too;
# listeners on both ports keep what arrives. A refuses the first with the
# certificate message before sending a byte; the second gets its offer over
# plain HTTP.
call b share_stop >/dev/null
check "B's own advertisement goes away" "wait_peers a 15 'map(select(.id == \"$b_id\")) | length == 0'"
cat >"$work/listen.py" <<'EOF'
import socket, sys, threading
def serve(port):
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port)); s.listen(8)
    while True:
        c, _ = s.accept(); c.settimeout(2)
        try:
            while (data := c.recv(65536)):
                with open(f"{sys.argv[1]}/got-{port}", "ab") as f: f.write(data)
        except OSError:
            pass
        c.close()
for port in (4576, 4577): threading.Thread(target=serve, args=(port,), daemon=True).start()
threading.Event().wait(600)
EOF
bg_node b /usr/bin/python3 "$work/listen.py" "$work" </dev/null >/dev/null 2>&1
bg_node b avahi-publish -s "Desk B" _varnel._tcp 4576 "id=$b_id" "name=Desk B" platform=linux role=server v=1 \
  >/dev/null 2>&1
bg_node b avahi-publish -s Fresh _varnel._tcp 4577 id=3333333333333333 name=Fresh platform=linux role=server v=1 \
  >/dev/null 2>&1
check "A lists B's id and the fresh device, neither secure" \
  "wait_peers a 15 'map(select((.id == \"$b_id\" or .id == \"3333333333333333\") and (.secure | not))) | length == 2'"
tid=$(send '.[:1]' "$b_id")
check "B's pinned id without TLS gives the certificate message" \
  "wait_transfer $tid 20 '.status == \"failed\" and .error == \"Desk B isn'\\''t the device it says it is (its security certificate changed). Turn Share off and on there, then try again.\"'"
tid=$(send '.[:1]' 3333333333333333)
check "the device never pinned gets the offer over plain HTTP" \
  "for _ in \$(seq 100); do grep -q 'Blue Harbor' '$work/got-4577' 2>/dev/null && break; sleep 0.1; done; grep -q 'POST /share/offer' '$work/got-4577'"
check "no byte reached the impostor" "[[ ! -s $work/got-4576 ]]"

for n in a b; do
  if grep -v '^Varnel Share: ' "$work/$n/serve.err" | grep -q .; then
    echo "--- $n stderr"; cat "$work/$n/serve.err"
  fi
done
((failures == 0)) || { echo "$failures failed"; exit 1; }
echo "all passed"
