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
part=$notes/B/received/large.bin.part
killed=0
for _ in $(seq 1 2400); do
  if [[ -f $notes/a-size && -f $part && -f $notes/b-pid ]]; then
    have=$(stat -c %s "$part" 2>/dev/null || echo 0)
    if (( have * 5 >= $(cat "$notes/a-size") * 2 )); then
      kill -KILL "$(cat "$notes/b-pid")"
      killed=1
      echo "hub_files_restart_hosts: B killed with $have bytes received"
      break
    fi
  fi
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
wait "$first" || true
[[ $killed == 1 ]] || { cat "$notes"/*.log; echo "hub_files_restart_hosts: B ended before the kill" >&2; exit 1; }

run h1 RestartReceiverAgain > "$notes/receiver-again.log" 2>&1 || failed=1
wait "$sender" || failed=1
cat "$notes"/*.log
[[ $failed == 0 ]] || { echo "hub_files_restart_hosts: a side failed" >&2; exit 1; }
