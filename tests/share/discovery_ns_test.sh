#!/bin/bash
# Two programs discover each other over mDNS. Each runs in network, mount,
# UTS and PID namespaces of its own (its own /run, machine id, system bus
# and Avahi daemon), the two joined by a veth pair and nothing else, so no
# multicast reaches a real network. Everything started here dies with its
# PID namespace.
#
# usage: discovery_ns_test.sh VARNEL [bench ROUNDS | show]
set -uo pipefail
varnel=$(realpath "$1")
mode=${2:-test}
rounds=${3:-20}

skip() { echo "SKIP: $*"; exit 77; }
[[ $(id -u) == 0 ]] || skip "needs root for namespaces"
for tool in unshare nsenter ip dbus-daemon avahi-daemon curl jq /usr/bin/python3; do
  command -v "$tool" >/dev/null || skip "no $tool"
done
unshare --net --mount true 2>/dev/null || skip "namespaces are not allowed here"

work=$(mktemp -d /tmp/varnel-share-ns.XXXXXX)
pids=()
failures=0
cleanup() {
  exec 2>/dev/null
  for n in a b; do touch "$work/$n/stop"; done
  kill -TERM "${pids[@]}"
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" || break; sleep 0.1; done
    kill -KILL "$p"
  done
  wait
  rm -rf "$work"
}
trap cleanup EXIT

# One node: becomes PID 1 of its namespace and waits for the stop file.
cat >"$work/node.sh" <<'EOF'
#!/bin/bash
set -e
dir=$1 addr=$2 name=$3
trap 'exit 0' TERM
mount --make-rprivate /
mount -t tmpfs tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon
printf '%s\n' "$(head -c16 /dev/urandom | od -An -tx1 | tr -d ' \n')" >"$dir/machine-id"
mount --bind "$dir/machine-id" /etc/machine-id
hostname "node-$name"
touch "$dir/ready"
while [[ ! -e $dir/go ]]; do sleep 0.05; done
ip link set lo up
ip addr add "$addr/24" dev "veth-$name"
ip link set "veth-$name" up
ip route add default via "${addr%.*}.254" dev "veth-$name" onlink
dbus-daemon --system --fork --nopidfile
avahi-daemon -D --no-chroot --no-rlimits --no-proc-title
while [[ ! -e $dir/stop ]]; do sleep 0.1; done
EOF
chmod +x "$work/node.sh"

declare -A node_pid
start_node() {
  local n=$1 addr=$2
  mkdir -p "$work/$n"
  unshare --net --mount --uts --pid --fork --kill-child "$work/node.sh" "$work/$n" "$addr" "$n" \
    >"$work/$n/node.log" 2>&1 &
  node_pid[$n]=$!
  pids+=($!)
}
start_node a 10.77.0.1
start_node b 10.77.0.2
for n in a b; do
  for _ in $(seq 100); do [[ -e $work/$n/ready ]] && break; sleep 0.05; done
  [[ -e $work/$n/ready ]] || { cat "$work/$n/node.log"; echo "FAIL: node $n did not start"; exit 1; }
done
ip link add veth-a netns "${node_pid[a]}" type veth peer name veth-b netns "${node_pid[b]}"
touch "$work/a/go" "$work/b/go"
in_node() { local n=$1; shift; nsenter -t "${node_pid[$n]}" -n -m -- "$@"; }
for n in a b; do
  for _ in $(seq 100); do [[ -S /proc/${node_pid[$n]}/root/run/avahi-daemon/socket ]] && break; sleep 0.05; done
done

declare -A token
serve() {
  local n=$1
  nsenter -t "${node_pid[$n]}" -n -m -- env XDG_DATA_HOME="$work/$n/data" HOME="$work/$n" "$varnel" --serve \
    --port 18700 >"$work/$n/serve.out" 2>"$work/$n/serve.err" &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $work/$n/serve.out ]] && break; sleep 0.05; done
  token[$n]=$(head -1 "$work/$n/serve.out" | sed 's/.*t=//')
}
# Runs a command in node $1: call NODE NAME [JSON]
call() {
  in_node "$1" curl -s -X POST -H "X-Varnel-Token: ${token[$1]}" -H 'Content-Type: application/json' \
    --data "${3:-{\}}" "http://127.0.0.1:18700/ipc/$2"
}
check() {
  if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi
}
# Waits up to $2 seconds for `share_peers` of node $1 to satisfy the jq test $3.
wait_peers() {
  local deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    peers=$(call "$1" share_peers)
    jq -e ".ok | $3" <<<"$peers" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "  peers of $1: $peers"
  return 1
}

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
coproc PULL { exec nsenter -t "${node_pid[a]}" -n -m -- /usr/bin/python3 "$work/pull.py"; }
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
