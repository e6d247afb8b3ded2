#!/bin/bash
# Two programs' hubs on two hosts: A opens a notice socket and bonded sound to B over two roads,
# one of them cut on the way; B checks that the sound came whole and in order.
# usage: hub_sockets_hosts.sh TEST_PROGRAM LAN_TOOL
set -euo pipefail
program=$1
lan=$2
suite=HubSocketsLanRole
source "$(dirname "$0")/two_hosts_setup.sh"
run_both h1 Owner h2 Visitor
