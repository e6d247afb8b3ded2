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

a_holds_40() { at="with 40 % of the file at A"; [[ -f $notes/a-40 ]]; }
kill_mid_run B b-pid "$first" 3000 a_holds_40 "$puller"

run h2 OwnerAgain > "$notes/owner-again.log" 2>&1 || failed=1
wait "$puller" || failed=1
cat "$notes"/*.log
[[ $failed == 0 ]] || { echo "hub_pull_restart_hosts: a side failed" >&2; exit 1; }
