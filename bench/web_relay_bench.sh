#!/bin/bash
# A 1 GiB file of device B read by a browser through device A, which relays it over the peer
# link, against A reading the same file from B directly (one stream each, medians of three).
# B runs on h2, A and the browser (curl) on h1. Run under scripts/lan 2.
#   web_relay_bench.sh BENCH_PROGRAM WORK_FOLDER
set -euo pipefail
bench=$1 dir=$2 runs=3 port=18446
pids=()
trap 'touch "$dir/notes/browser-done"; for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true' EXIT
mkdir -p "$dir/files" "$dir/notes"
echo "making a 1 GiB file and reading it once"
dd if=/dev/urandom of="$dir/files/big.bin" bs=1M count=1024 status=none
cat "$dir/files/big.bin" >/dev/null
ip netns exec h2 "$bench" owner "$dir/notes" "$dir/files/big.bin" >"$dir/owner.out" 2>"$dir/owner.err" &
pids+=($!)
ip netns exec h1 "$bench" relay "$dir/notes" "$runs" "$port" >"$dir/relay.out" 2>"$dir/relay.err" &
pids+=($!)
for _ in $(seq 1200); do grep -q '^relay-ready ' "$dir/relay.out" 2>/dev/null && break; sleep 0.5; done
id=$(awk '/^relay-ready /{print $2}' "$dir/relay.out")
[[ -n $id ]] || { echo "web_relay_bench: the relay did not start" >&2; tail "$dir/relay.err" "$dir/owner.err" >&2; exit 1; }
cat "$dir/relay.out"
ours=http://127.0.0.1:$port
jar=$dir/cookies
ip netns exec h1 curl -s -c "$jar" -H 'Accept: text/html' -o /dev/null "$ours/"
sleep 0.5
ip netns exec h1 curl -s -b "$jar" -c "$jar" -o /dev/null "$ours/_velk/state"
grep -q parvolan_web "$jar" || { echo "web_relay_bench: no token" >&2; exit 1; }
# B asks its owner about a new browser on the first relayed request and answers "waiting" until
# the answer is in (the page retries the same way); no timed run starts before B lets it in.
admitted=
for _ in $(seq 100); do
  code=$(ip netns exec h1 curl -s -b "$jar" -o /dev/null -w '%{http_code}' "$ours/peer-api/d/$id/hello" || true)
  [[ $code == 200 ]] && admitted=1 && break
  sleep 0.2
done
[[ -n $admitted ]] || { echo "web_relay_bench: B did not let the browser in (last answer $code)" >&2; exit 1; }
relayed=()
for run in $(seq "$runs"); do
  relayed+=("$(ip netns exec h1 curl -s --fail -b "$jar" -o /dev/null -w '%{speed_download}' \
    "$ours/peer-api/d/$id/file?path=%2Fbig.bin&download=1")")
  echo "relayed $run: ${relayed[-1]} B/s"
done
touch "$dir/notes/browser-done"
size=$(stat -c %s "$dir/files/big.bin")
direct=$(awk '/^direct /{print $3}' "$dir/relay.out" | sort -g | sed -n 2p)
theirs=$(printf '%s\n' "${relayed[@]}" | sort -g | sed -n 2p)
awk -v s="$size" -v d="$direct" -v r="$theirs" 'BEGIN {
  printf "bench: relayed download 1 GiB rate: ours %.1f MiB/s, direct from the device %.1f MiB/s, ratio %.2f (at least 0.8)\n", r / 1048576, s / d / 1048576, r / (s / d) }'
