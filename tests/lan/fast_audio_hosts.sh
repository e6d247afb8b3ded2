#!/bin/bash
# Fast audio between two hosts of one virtual segment: h1 streams a capture's batches as sealed
# datagrams to h2, which plays them; a datagram sent twice is played once, and an address
# outside the private networks is refused as a target.
# usage: fast_audio_hosts.sh TEST_PROGRAM LAN_TOOL
set -euo pipefail
program=$1
lan=$2
suite=FastAudioLanRole
source "$(dirname "$0")/two_hosts_setup.sh"
run_both h2 Listener h1 Sender
