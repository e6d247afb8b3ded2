#!/bin/bash
# Two programs' hubs on two hosts: A connects to B and sends it three files (a large one, an
# empty one, one whose name is taken on B); B's owner approves; both transfer lists show them.
# usage: hub_files_hosts.sh TEST_PROGRAM LAN_TOOL
set -euo pipefail
program=$1
lan=$2
suite=HubFilesLanRole
source "$(dirname "$0")/two_hosts_setup.sh"
failed=0
run h2 Sender > "$notes/sender.log" 2>&1 &
sender=$!
run h1 Receiver > "$notes/receiver.log" 2>&1 || failed=1
wait "$sender" || failed=1
cat "$notes"/*.log
[[ $failed == 0 ]] || { echo "hub_files_hosts: a side failed" >&2; exit 1; }
