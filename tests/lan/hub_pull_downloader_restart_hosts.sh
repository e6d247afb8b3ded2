#!/bin/bash
# Two programs' hubs on two hosts: A pulls B's 2 GiB file; A's program is killed with SIGKILL
# once it holds 40 % of it and started again over the same folders; pulling the same file again
# lands under the same name, goes on from what the killed run recorded and ends whole.
# usage: hub_pull_downloader_restart_hosts.sh TEST_PROGRAM LAN_TOOL
set -euo pipefail
program=$1
lan=$2
suite=HubPullLanRole
source "$(dirname "$0")/two_hosts_setup.sh"
failed=0
run h2 OwnerStays > "$notes/owner.log" 2>&1 &
owner=$!
run h1 PullerKilled > "$notes/puller-first.log" 2>&1 &
first=$!

killed=0
for _ in $(seq 1 3000); do
  if [[ -f $notes/a-40 && -f $notes/a-pid ]]; then
    kill -KILL "$(cat "$notes/a-pid")"
    killed=1
    echo "hub_pull_downloader_restart_hosts: A killed with 40 % of the file"
    break
  fi
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
wait "$first" || true
if [[ $killed != 1 ]]; then
  kill -KILL "$owner" 2>/dev/null || true
  cat "$notes"/*.log
  echo "hub_pull_downloader_restart_hosts: A ended before the kill" >&2
  exit 1
fi

run h1 PullerAgain > "$notes/puller-again.log" 2>&1 || failed=1
wait "$owner" || failed=1
cat "$notes"/*.log
[[ $failed == 0 ]] || { echo "hub_pull_downloader_restart_hosts: a side failed" >&2; exit 1; }
