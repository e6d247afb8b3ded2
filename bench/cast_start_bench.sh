#!/bin/bash
# Time from "cast" to a real renderer's first media request, on two virtual hosts: gmediarender
# on h2, the benchmark on h1. Run inside scripts/lan 2.
#   cast_start_bench.sh BENCH_PROGRAM WORK_FOLDER [RUNS]
set -euo pipefail
bench=$1 dir=$2 runs=${3:-7}
command -v gmediarender >/dev/null || { echo "cast_start_bench: gmediarender is missing" >&2; exit 1; }
ip netns exec h2 gmediarender -I eth0 -f "Bench renderer" -u 5e1e1e1e-0000-4000-8000-0000000000b2 \
  --gstout-audiosink fakesink --gstout-videosink fakesink --logfile "$dir/renderer.log" >"$dir/renderer.out" 2>&1 &
renderer=$!
trap 'kill "$renderer" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
dd if=/dev/urandom of="$dir/film.mp4" bs=1M count=8 status=none
ip netns exec h1 "$bench" "$dir/film.mp4" "$runs"
