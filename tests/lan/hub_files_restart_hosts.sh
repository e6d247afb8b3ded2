#!/bin/bash
# Two programs' hubs on two hosts: A sends B a large file; B's program is killed with SIGKILL
# at a random point of it and started again over the same folders; the send goes on from what B
# held and the file ends whole.
# usage: hub_files_restart_hosts.sh TEST_PROGRAM LAN_TOOL
set -euo pipefail
program=$1
lan=$2
suite=HubFilesLanRole
source "$(dirname "$0")/two_hosts_setup.sh"
failed=0
run h2 RestartSender > "$notes/sender.log" 2>&1 &
sender=$!
run h1 RestartReceiver > "$notes/receiver-first.log" 2>&1 &
first=$!

# B writes the file as "large.bin.part" until it is whole; the moment is a random share of it
# between 10 and 90 %, so that runs meet the writes in every state (one under way, a buffer
# half full, a stretch not yet approved). The share is printed to repeat a failing run
# (KILL_PERCENT=N).
percent=${KILL_PERCENT:-$((10 + RANDOM % 81))}
echo "hub_files_restart_hosts: B is killed at $percent % of the file"
b_holds_share() {
  local part=$notes/B/received/large.bin.part have
  [[ -f $notes/a-size && -f $part ]] || return 1
  have=$(stat -c %s "$part" 2>/dev/null || echo 0)
  at="with $have bytes received"
  (( have * 100 >= $(cat "$notes/a-size") * percent ))
}
kill_mid_run B b-pid "$first" 2400 b_holds_share "$sender"

run h1 RestartReceiverAgain > "$notes/receiver-again.log" 2>&1 || failed=1
wait "$sender" || failed=1
cat "$notes"/*.log
[[ $failed == 0 ]] || { echo "hub_files_restart_hosts: a side failed" >&2; exit 1; }
