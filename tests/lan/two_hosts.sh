#!/bin/bash
# Two devices on two hosts of one virtual network segment: one is found by its beacon and pairs
# nearby with the other; both must have shown their owners the same check code.
# usage: two_hosts.sh TEST_PROGRAM LAN_TOOL
set -euo pipefail
program=$1
lan=$2
[[ -x $lan ]] || { echo "two_hosts: $lan is missing" >&2; exit 77; }

if [[ ${PARVOLAN_LAN_INSIDE:-} != 1 ]]; then
  # A fresh namespace of our own, even when the test run itself is already isolated: the
  # hosts and their bridge then never meet those of another run.
  exec env -u PARVOLAN_ISOLATED PARVOLAN_LAN_INSIDE=1 "$lan" 2 bash "$0" "$@"
fi

notes=$(mktemp -d)
trap 'rm -rf "$notes"' EXIT
run() {
  ip netns exec "$1" env PARVOLAN_LAN_DIR="$notes" "$program" --gtest_also_run_disabled_tests \
    --gtest_filter="PeerLanRole.DISABLED_$2"
}
run h1 Owner > "$notes/owner.log" 2>&1 &
owner=$!
run h2 Visitor > "$notes/visitor.log" 2>&1 || visitor_failed=1
wait "$owner" || owner_failed=1
cat "$notes/owner.log" "$notes/visitor.log"
[[ -z ${owner_failed:-} && -z ${visitor_failed:-} ]] || { echo "two_hosts: a side failed" >&2; exit 1; }
owner_sas=$(cat "$notes/owner-sas")
visitor_sas=$(cat "$notes/visitor-sas")
echo "check code: owner saw '$owner_sas', visitor saw '$visitor_sas'"
[[ $owner_sas =~ ^[0-9]{3}\ [0-9]{3}$ && $owner_sas == "$visitor_sas" ]]
