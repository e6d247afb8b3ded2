#!/bin/bash
# The program over a long run on two virtual hosts: the program on h1 with its own Xvfb screen and
# D-Bus session, gmediarender on h2 as the renderer it casts to. soak_bench.py drives it and
# prints the memory lines. With "heaptrack" the program runs under heaptrack and the profile is
# left in the work folder. Run inside scripts/lan 2.
#   soak_bench.sh PROGRAM WORK_FOLDER [MINUTES] [heaptrack]
set -euo pipefail
program=$1 dir=$2 minutes=${3:-30} profile=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xdotool dbus-run-session gmediarender ffmpeg; do
  command -v "$tool" >/dev/null || { echo "soak_bench: '$tool' is missing (scripts/setup installs it)" >&2; exit 1; }
done
[[ -n ${LAN_HOSTS:-} ]] || { echo "soak_bench: run inside scripts/lan 2" >&2; exit 2; }
# The X sockets of this run get a folder of their own (this namespace's mounts), so no other X
# server on the machine holds or removes its display.
mount -t tmpfs soak-x11 /tmp/.X11-unix
chmod 1777 /tmp/.X11-unix
ip netns exec h2 gmediarender -I eth0 -p 49494 -f "Soak renderer" -u 5e1e1e1e-0000-4000-8000-0000000000c2 \
  --gstout-audiopipe "fakesink sync=true" --gstout-videopipe "fakesink sync=true" >"$dir/renderer.log" 2>&1 &
renderer=$!
runtime=$(mktemp -d "${TMPDIR:-/tmp}/parvolan-soak-runtime-XXXXXX")
chmod 700 "$runtime"
trap 'kill "$renderer" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$runtime"' EXIT
ip netns exec h1 env XDG_RUNTIME_DIR="$runtime" dbus-run-session -- /usr/bin/python3 "$here/soak_bench.py" \
  "$program" "$dir" "$minutes" http://10.77.0.2:49494/upnp/control/rendertransport1 $profile
