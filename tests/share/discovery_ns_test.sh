#!/bin/bash
# Two programs discover each other over mDNS, on the namespace pair of
# ns_pair.sh.
#
# usage: discovery_ns_test.sh VARNEL [bench ROUNDS | show]
set -uo pipefail
varnel=$(realpath "$1")
mode=${2:-test}
rounds=${3:-20}

source "$(dirname "$0")/ns_pair.sh"

serve a
serve b

if [[ $mode == bench ]]; then
  # A starts → listed on B, beside avahi-publish → avahi-browse on the same pair.
  call b share_start '{"name":"B","roots":[]}' >/dev/null
  ours=() theirs=()
  for i in $(seq "$rounds"); do
    t0=$(date +%s%N)
    call a share_start '{"name":"A","roots":[]}' >/dev/null
    wait_peers b 20 'map(select(.name == "A")) | length == 1' >/dev/null || true
    ours+=($((($(date +%s%N) - t0) / 1000000)))
    call a share_stop >/dev/null
    wait_peers b 20 'map(select(.name == "A")) | length == 0' >/dev/null || true
    t0=$(date +%s%N)
    in_node a avahi-publish -s "Bench $i" _varnelbench._tcp 4000 >/dev/null 2>&1 &
    pub=$!
    for _ in $(seq 400); do
      in_node b avahi-browse -rtp _varnelbench._tcp 2>/dev/null | grep -q "^=.*Bench\\\\032$i;" && break
    done
    theirs+=($((($(date +%s%N) - t0) / 1000000)))
    kill "$pub" 2>/dev/null
    wait "$pub" 2>/dev/null
  done
  median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
  echo "discovery: varnel ${ours[*]}"
  echo "discovery: avahi  ${theirs[*]}"
  echo "discovery median ms: varnel $(median "${ours[@]}") avahi-publish/browse $(median "${theirs[@]}")"
  exit 0
fi

a=$(call a share_start '{"name":"Studio A","roots":[]}')
b=$(call b share_start '{"name":"Desk B","roots":[]}')
check "A runs with discovery and TLS" "jq -e '.ok.running and .ok.discovery and .ok.tls_port > 0' <<<'$a' >/dev/null"
check "B runs with discovery" "jq -e '.ok.discovery' <<<'$b' >/dev/null"
a_id=$(jq -r .ok.id <<<"$a")
b_id=$(jq -r .ok.id <<<"$b")
check "the two have their own ids" '[[ $a_id != "$b_id" ]]'
check "A's URL is on the pair" "jq -e '.ok.urls == [\"http://10.77.0.1:4570/share\"]' <<<'$a' >/dev/null"
check "B lists A, secure, at its address" \
  "wait_peers b 10 'map(select(.id == \"$a_id\" and .name == \"Studio A\" and .secure and .addr == \"10.77.0.1:4570\" and .platform == \"linux\" and (.pull | not))) | length == 1'"
check "A lists B and never itself" "wait_peers a 10 'map(.id) == [\"$b_id\"]'"
if [[ $mode == show ]]; then
  for n in a b; do echo "== $n share_status"; call $n share_status; echo; echo "== $n share_peers"; call $n share_peers; echo; done
  exit 0
fi

# The advertised fingerprint is the SHA-256 of the stored certificate.
fp=$(jq -r .ok.fingerprint <<<"$a")
stored=$(jq -r .cert "$work/a/data/com.varnel.desktop/share-identity.json" | base64 -d | sha256sum | cut -d' ' -f1)
check "A advertises its stored certificate's fingerprint" '[[ -n $fp && $fp == "$stored" ]]'
txt=$(in_node b avahi-browse -rtp _varnel._tcp 2>/dev/null | grep '^=;veth-b;IPv4;Studio' | head -1)
check "the TXT record carries tls and fp" "[[ '$txt' == *'\"fp=$fp\"'* && '$txt' == *'\"tls=4571\"'* && '$txt' == *'\"platform=linux\"'* ]]"
check "the TLS port answers hello through the pair" \
  "in_node b curl -sk https://10.77.0.1:4571/share/hello | jq -e '.id == \"$a_id\"' >/dev/null"

# A phone that only pulls, announced by another mDNS implementation.
cat >"$work/pull.py" <<'EOF'
import socket, sys, time
from zeroconf import ServiceInfo, Zeroconf
zc = Zeroconf(interfaces=["10.77.0.1"])
info = ServiceInfo("_varnel._tcp.local.", "Pull phone._varnel._tcp.local.", port=9,
                   addresses=[socket.inet_aton("10.77.0.1")], server="pull-phone.local.",
                   properties={"id": "9999999999999999", "name": "Pull phone", "platform": "ios", "role": "pull",
                               "tls": "4571", "fp": "a" * 64})
zc.register_service(info)
print("up", flush=True)
sys.stdin.read()
zc.unregister_service(info)
zc.close()
EOF
coproc PULL { exec nsenter -t "${node_pid[a]}" -n -m -r -w -- /usr/bin/python3 "$work/pull.py"; }
pids+=($PULL_PID)
read -r -t 10 up <&"${PULL[0]}"
check "a zeroconf pull device lists as a pull peer" \
  "wait_peers b 10 'map(select(.id == \"9999999999999999\" and .pull and (.secure | not) and .addr == null)) | length == 1'"
exec {PULL[1]}>&-
wait "$PULL_PID" 2>/dev/null
check "and leaves when it unregisters" "wait_peers b 10 'map(select(.id == \"9999999999999999\")) | length == 0'"

# Presence from a pull device that is not advertised: listed, then pruned.
in_node b curl -s -X POST --data '{"id":"7777777777777777","name":"Tablet","platform":"android"}' \
  http://10.77.0.2:4570/share/presence >/dev/null
check "a presence message adds a pull peer" "wait_peers b 2 'map(select(.id == \"7777777777777777\" and .pull)) | length == 1'"

call a share_stop >/dev/null
check "A's stop removes it from B" "wait_peers b 10 'map(select(.id == \"$a_id\")) | length == 0'"
again=$(call a share_start '{"name":"Studio A","roots":[]}')
again_fp=$(jq -r .ok.fingerprint <<<"$again" 2>/dev/null)
check "a second start keeps the fingerprint" '[[ $again_fp == "$fp" ]]'
check "and B sees A again" "wait_peers b 10 'map(select(.id == \"$a_id\")) | length == 1'"

for n in a b; do
  if grep -v '^Varnel Share: ' "$work/$n/serve.err" | grep -q .; then
    echo "--- $n stderr"; cat "$work/$n/serve.err"
  fi
done
((failures == 0)) || { echo "$failures failed"; exit 1; }
echo "all passed"
