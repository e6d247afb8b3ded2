#!/bin/bash
# Two programs' hubs on two hosts: A sends B a large file; B's program is killed with SIGKILL
# about 40 % into it and started again over the same folders; the send goes on from what B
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

# B writes the file as "large.bin.part" until it is whole; 40 % of it is the moment.
b_holds_40() {
  local part=$notes/B/received/large.bin.part have
  [[ -f $notes/a-size && -f $part ]] || return 1
  have=$(stat -c %s "$part" 2>/dev/null || echo 0)
  at="with $have bytes received"
  (( have * 5 >= $(cat "$notes/a-size") * 2 ))
}
kill_mid_run B b-pid "$first" 2400 b_holds_40 "$sender"

run h1 RestartReceiverAgain > "$notes/receiver-again.log" 2>&1 || failed=1
wait "$sender" || failed=1
cat "$notes"/*.log
[[ $failed == 0 ]] || { echo "hub_files_restart_hosts: a side failed" >&2; exit 1; }
