#!/bin/bash
# Holds the namespace pair of ns_pair.sh for tests driven from outside (the
# interface's end-to-end tests): serves the program in both nodes, each on
# a port that is free here and forwarded from here (127.0.0.1) into its
# node, so a browser here reaches both under the addresses they expect;
# slows the link so a transfer takes a few seconds; prints one JSON line
# with the work folder and each node's URL; stops everything when its
# standard input closes. A pair that can't be made prints "SKIP: {reason}".
#
# usage: ns_pair_hold.sh VARNEL [RATE]
set -uo pipefail
varnel=$(realpath "$1")
rate=${2:-24mbit}

source "$(dirname "$0")/ns_pair.sh"
for tool in tc socat; do command -v "$tool" >/dev/null || skip "no $tool"; done
for n in a b; do
  in_node "$n" tc qdisc add dev "veth-$n" root tbf rate "$rate" burst 32kb latency 400ms 2>/dev/null ||
    skip "can't shape the link"
done
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
declare -A url
for n in a b; do
  port=$(free_port)
  serve "$n" "$port"
  socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork,backlog=64" \
    "EXEC:nsenter -t ${node_pid[$n]} -n -- socat STDIO TCP\:127.0.0.1\:$port" 2>/dev/null &
  pids+=($!)
  url[$n]=$(head -1 "$work/$n/serve.out")
done
for n in a b; do
  for _ in $(seq 100); do curl -s -o /dev/null "${url[$n]%%/\?*}/" && break; sleep 0.05; done
done
jq -cn --arg work "$work" --arg a "${url[a]}" --arg b "${url[b]}" '{work: $work, a: {url: $a}, b: {url: $b}}'
cat >/dev/null
