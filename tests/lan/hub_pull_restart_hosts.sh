#!/bin/bash
# Two programs' hubs on two hosts: A downloads B's 2 GiB file in stripes; B's program is killed
# with SIGKILL once A holds 40 % of it and started again over the same folders; the download
# waits for B, goes on with the pieces that were left and the file ends whole.
# usage: hub_pull_restart_hosts.sh TEST_PROGRAM LAN_TOOL
set -euo pipefail
program=$1
lan=$2
suite=HubPullLanRole
source "$(dirname "$0")/two_hosts_setup.sh"
failed=0
run h1 Puller > "$notes/puller.log" 2>&1 &
puller=$!
run h2 Owner > "$notes/owner-first.log" 2>&1 &
first=$!

killed=0
for _ in $(seq 1 3000); do
  if [[ -f $notes/a-40 && -f $notes/b-pid ]]; then
    kill -KILL "$(cat "$notes/b-pid")"
    killed=1
    echo "hub_pull_restart_hosts: B killed with 40 % of the file at A"
    break
  fi
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
wait "$first" || true
[[ $killed == 1 ]] || { cat "$notes"/*.log; echo "hub_pull_restart_hosts: B ended before the kill" >&2; exit 1; }

run h2 OwnerAgain > "$notes/owner-again.log" 2>&1 || failed=1
wait "$puller" || failed=1
cat "$notes"/*.log
[[ $failed == 0 ]] || { echo "hub_pull_restart_hosts: a side failed" >&2; exit 1; }
