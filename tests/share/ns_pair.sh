# Two nodes for share tests, sourced by the namespace tests: each runs in
# network, mount, UTS and PID namespaces of its own (its own /run, machine
# id, system bus and Avahi daemon), the two joined by a veth pair and
# nothing else, so no multicast reaches a real network. Everything started
# here dies with its PID namespace or is stopped by PID on exit.
#
# Needs: varnel (the program), mode; gives serve NODE [PORT] (serve_wrap), call NODE NAME [JSON],
# in_node NODE CMD…, check TEXT TEST, wait_peers NODE SECONDS JQ, $work,
# node_pid[a|b], pids, failures.
skip() { echo "SKIP: $*"; exit 77; }
[[ $(id -u) == 0 ]] || skip "needs root for namespaces"
for tool in unshare nsenter ip dbus-daemon avahi-daemon curl jq /usr/bin/python3; do
  command -v "$tool" >/dev/null || skip "no $tool"
done
unshare --net --mount true 2>/dev/null || skip "namespaces are not allowed here"

mkdir -p "${SHARE_NS_TMP:-/tmp}"
work=$(mktemp -d "${SHARE_NS_TMP:-/tmp}/varnel-share-ns.XXXXXX")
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

# One node: becomes PID 1 of its namespace and waits for the stop file. Its
# machine id is its own even where the machine has none: it sees /etc
# through an overlay whose changes stay in its own /run. Its steps are
# traced into its log, which a failed start prints.
cat >"$work/node.sh" <<'EOF'
#!/bin/bash
set -ex
dir=$1 addr=$2 name=$3
trap 'exit 0' TERM
# unshare made every mount here private (in a chroot / is no mount point
# whose propagation could be set).
mount -t tmpfs tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon /run/etc/changes /run/etc/work
mount -t overlay overlay -o lowerdir=/etc,upperdir=/run/etc/changes,workdir=/run/etc/work /etc
od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >/etc/machine-id
echo >>/etc/machine-id
if [[ -e /var/lib/dbus/machine-id ]]; then mount --bind /etc/machine-id /var/lib/dbus/machine-id; fi
hostname "node-$name"
touch "$dir/ready"
while [[ ! -e $dir/go ]]; do sleep 0.05; done
ip link set lo up
ip addr add "$addr/24" dev "veth-$name"
ip link set "veth-$name" up
ip route add default via "${addr%.*}.254" dev "veth-$name" onlink
dbus-daemon --system --fork --nopidfile
avahi-daemon -D --no-chroot --no-rlimits --no-proc-title
for _ in $(seq 600); do [[ -S /run/avahi-daemon/socket ]] && break; sleep 0.05; done
test -S /run/avahi-daemon/socket
touch "$dir/up"
set +x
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
# Waits for node $1 to write the file $2; fails with its log when the node
# ends first or takes longer than a minute.
await_node() {
  local n=$1 file=$2
  for _ in $(seq 1200); do
    [[ -e $work/$n/$file ]] && return 0
    kill -0 "${node_pid[$n]}" 2>/dev/null || break
    sleep 0.05
  done
  cat "$work/$n/node.log"
  echo "FAIL: node $n did not start (no $file)"
  exit 1
}
start_node a 10.77.0.1
start_node b 10.77.0.2
for n in a b; do await_node "$n" ready; done
ip link add veth-a netns "${node_pid[a]}" type veth peer name veth-b netns "${node_pid[b]}"
touch "$work/a/go" "$work/b/go"
for n in a b; do await_node "$n" up; done
# Entering a node's mount namespace moves to that namespace's own root; -r
# and -w keep the node's root (a chroot's, where the tests run in one).
in_node() { local n=$1; shift; nsenter -t "${node_pid[$n]}" -n -m -r -w -- "$@"; }
# Starts a command in node $1 in the background, stopped by PID on exit.
bg_node() {
  local n=$1; shift
  nsenter -t "${node_pid[$n]}" -n -m -r -w -- "$@" &
  pids+=($!)
}

declare -A token serve_pid serve_port
# Serves the program in node $1 on 127.0.0.1 port $2 (18700 by default),
# under the command words of serve_wrap, if any (prlimit …).
serve_wrap=()
serve() {
  local n=$1
  serve_port[$n]=${2:-18700}
  mkdir -p -m 0700 "$work/$n/run"
  nsenter -t "${node_pid[$n]}" -n -m -r -w -- env XDG_DATA_HOME="$work/$n/data" XDG_RUNTIME_DIR="$work/$n/run" \
    XDG_CACHE_HOME="$work/$n/cache" HOME="$work/$n" "${serve_wrap[@]}" "$varnel" --serve \
    --port "${serve_port[$n]}" >"$work/$n/serve.out" 2>"$work/$n/serve.err" &
  pids+=($!)
  serve_pid[$n]=$!
  for _ in $(seq 1200); do
    [[ -s $work/$n/serve.out ]] || ! kill -0 "${serve_pid[$n]}" 2>/dev/null && break
    sleep 0.05
  done
  token[$n]=$(head -1 "$work/$n/serve.out" | sed 's/.*t=//')
}
# Runs a command in node $1: call NODE NAME [JSON]
call() {
  in_node "$1" curl -s -X POST -H "X-Varnel-Token: ${token[$1]}" -H 'Content-Type: application/json' \
    --data "${3:-{\}}" "http://127.0.0.1:${serve_port[$1]}/ipc/$2"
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

