#!/bin/bash
# Two devices on two hosts of one virtual network segment: one is found by its beacon and pairs
# nearby with the other; both must have shown their owners the same check code.
# usage: two_hosts.sh TEST_PROGRAM LAN_TOOL
set -euo pipefail
program=$1
lan=$2
suite=PeerLanRole
source "$(dirname "$0")/two_hosts_setup.sh"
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
