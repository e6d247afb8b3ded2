#!/bin/bash
# Hostile DLNA renderers on one virtual host (answers and descriptions nested 200,000 levels,
# or as deep as the body limit lets through, a description three times the limit) and an
# ordinary one; the other host's finder searches, lives through them and lists what it can.
# usage: cast_hostile_renderer_hosts.sh TEST_PROGRAM LAN_TOOL
set -euo pipefail
program=$1
lan=$2
suite=HostileRendererLan
source "$(dirname "$0")/two_hosts_setup.sh"
run_both h2 Renderers h1 Finder
