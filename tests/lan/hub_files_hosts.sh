#!/bin/bash
# Two programs' hubs on two hosts: A connects to B and sends it three files (a large one, an
# empty one, one whose name is taken on B); B's owner approves; both transfer lists show them.
# usage: hub_files_hosts.sh TEST_PROGRAM LAN_TOOL
set -euo pipefail
program=$1
lan=$2
[[ -x $lan ]] || { echo "hub_files_hosts: $lan is missing" >&2; exit 77; }

if [[ ${PARVOLAN_LAN_INSIDE:-} != 1 ]]; then
  exec env -u PARVOLAN_ISOLATED PARVOLAN_LAN_INSIDE=1 "$lan" 2 bash "$0" "$@"
fi

notes=$(mktemp -d)
trap 'rm -rf "$notes"' EXIT
run() {
  ip netns exec "$1" env PARVOLAN_LAN_DIR="$notes" "$program" --gtest_also_run_disabled_tests \
    --gtest_filter="HubFilesLanRole.DISABLED_$2"
}
failed=0
run h2 Sender > "$notes/sender.log" 2>&1 &
sender=$!
run h1 Receiver > "$notes/receiver.log" 2>&1 || failed=1
wait "$sender" || failed=1
cat "$notes"/*.log
[[ $failed == 0 ]] || { echo "hub_files_hosts: a side failed" >&2; exit 1; }
