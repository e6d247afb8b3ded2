#!/bin/bash
# Sound between two programs on two virtual hosts, each with its own sound server: in step, glass
# to glass on each road, with and without loss and jitter on the link, beside PipeWire's own RTP
# sink and source (bench/sound_step_bench.py says what is measured). Makes its own two hosts.
#   sound_step_bench.sh PROGRAM PROBE [SECONDS]   (parvolan-e2e, sound_step_probe; 300 s for the
#                                                 printed lines, 20 s a quick run)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for tool in nft vde_switch wirefilter Xvfb pipewire wireplumber; do
  command -v "$tool" >/dev/null || { echo "sound_step_bench: '$tool' is missing (scripts/setup installs it)" >&2; exit 1; }
done
exec "$here/../scripts/lan" 2 /usr/bin/python3 "$here/sound_step_bench.py" "$@"
