#!/bin/bash
# A real DLNA renderer (gmediarender) on one virtual host; the other finds it by SSDP, shares a
# file on the cast media server, has the renderer play it, pause, seek, play and stop, and sees
# its own fetch of the renderer's address refused; then the same through the cast service, with
# the place handed back when the cast stops.
# usage: cast_renderer_hosts.sh TEST_PROGRAM LAN_TOOL
set -euo pipefail
program=$1
lan=$2
suite=CastRendererLan
command -v gmediarender >/dev/null || { echo "cast_renderer_hosts: gmediarender is missing" >&2; exit 77; }
source "$(dirname "$0")/two_hosts_setup.sh"
# Sound goes nowhere, at the pace of a real sink, so pause and seek land inside the file.
ip netns exec h2 gmediarender -I eth0 -f "Lan renderer" -u 5e1e1e1e-0000-4000-8000-000000000002 \
  --gstout-audiopipe "fakesink sync=true" --gstout-videosink fakesink \
  --logfile "$notes/renderer.log" > "$notes/renderer.out" 2>&1 &
renderer=$!
trap 'kill "$renderer" 2>/dev/null || true; wait "$renderer" 2>/dev/null || true; rm -rf "$notes"' EXIT
run h1 Caster || { cat "$notes/renderer.out" "$notes/renderer.log" 2>/dev/null | tail -40; exit 1; }
run h1 StartsAtThePlace || { cat "$notes/renderer.out" "$notes/renderer.log" 2>/dev/null | tail -40; exit 1; }
run h1 ServiceCasts || { cat "$notes/renderer.out" "$notes/renderer.log" 2>/dev/null | tail -40; exit 1; }
