#!/bin/bash
# Two programs' hubs on two hosts: A connects to B from B's code link, B's owner always allows
# it; B stops, A sees it reconnecting, then lost; B starts again and A reconnects by itself,
# let in without a question.
# usage: hub_hosts.sh TEST_PROGRAM LAN_TOOL
set -euo pipefail
program=$1
lan=$2
suite=HubLanRole
source "$(dirname "$0")/two_hosts_setup.sh"
failed=0
run h2 Visitor > "$notes/visitor.log" 2>&1 &
visitor=$!
run h1 Owner > "$notes/owner.log" 2>&1 || failed=1
for _ in $(seq 120); do [[ -f $notes/a-saw-lost || $failed == 1 ]] && break; sleep 0.5; done
[[ -f $notes/a-saw-lost ]] || failed=1
if [[ $failed == 0 ]]; then
  run h1 OwnerAgain > "$notes/owner-again.log" 2>&1 || failed=1
fi
wait "$visitor" || failed=1
cat "$notes"/*.log
[[ $failed == 0 ]] || { echo "hub_hosts: a side failed" >&2; exit 1; }
