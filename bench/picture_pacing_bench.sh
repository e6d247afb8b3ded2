#!/bin/bash
# A watched screen over a link limited to 2 Mbit/s for 20 s, then free for 20 s: the lending
# engine cuts its bitrate while pictures go unanswered, drops pictures rather than queueing them,
# and raises the bitrate again once the link is free. Run inside scripts/isolated: the limit is a
# token bucket on this namespace's own loopback.
#   picture_pacing_bench.sh BENCH
set -euo pipefail
bench=$1
[[ ${PARVOLAN_ISOLATED:-} == 1 ]] || { echo "picture_pacing_bench: run inside scripts/isolated" >&2; exit 2; }
# An Ethernet-sized packet: the bucket never passes a packet larger than itself, and the
# loopback's own packets are 64 KiB.
ip link set lo mtu 1500
tc qdisc add dev lo root tbf rate 2mbit burst 32kb latency 400ms
trap 'tc qdisc del dev lo root 2>/dev/null || true' EXIT
"$bench" 40 20
