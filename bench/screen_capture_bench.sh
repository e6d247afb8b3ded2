#!/bin/bash
# The screen's capture and encoding at 1080p30 against ffmpeg's x11grab into libx264
# (zerolatency), each for SECONDS on the same screen while another client keeps it changing:
# processor seconds per second of each. Run inside scripts/own-display --screen 1920x1080x24.
#   screen_capture_bench.sh BENCH [seconds]
set -euo pipefail
bench=$1 seconds=${2:-10}
[[ -n ${DISPLAY:-} ]] || { echo "screen_capture_bench: run inside scripts/own-display" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "screen_capture_bench: ffmpeg is missing" >&2; exit 2; }

"$bench" animate $((seconds * 2 + 10)) &
animator=$!
trap 'kill "$animator" 2>/dev/null || true' EXIT
sleep 1

read -r _ ours _ our_frames < <("$bench" ours "$seconds")

TIMEFORMAT='%U %S %R'
reference=$( { time ffmpeg -hide_banner -loglevel error -f x11grab -framerate 30 -video_size 1920x1080 -i "$DISPLAY" \
  -t "$seconds" -c:v libx264 -tune zerolatency -f null - >/dev/null 2>&1; } 2>&1 | tail -n 1)
read -r user system real <<<"$reference"
theirs=$(awk -v u="$user" -v s="$system" -v r="$real" 'BEGIN { printf "%.3f", (u + s) / r }')
ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
echo "frames sent: ours $our_frames in ${seconds} s"
echo "bench: screen capture and encode 1080p30 cpu time: ours $ours s/s, ffmpeg x11grab libx264 zerolatency $theirs s/s, ratio $ratio"
