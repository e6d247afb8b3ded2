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

a_holds_40() { at="with 40 % of the file"; [[ -f $notes/a-40 ]]; }
kill_mid_run A a-pid "$first" 3000 a_holds_40 "$owner"

run h1 PullerAgain > "$notes/puller-again.log" 2>&1 || failed=1
wait "$owner" || failed=1
cat "$notes"/*.log
[[ $failed == 0 ]] || { echo "hub_pull_downloader_restart_hosts: a side failed" >&2; exit 1; }
