#!/bin/bash
# The sound engine's processor time with four shares (bench/sound_engine_bench.cpp) beside
# PipeWire's own network sound: module-rtp-sink and module-rtp-source, each in a PipeWire client
# process of its own, carrying a tone from one to the other over loopback in a private sound server
# for as long. Their time is read from /proc (user and system) while the tone plays. Run inside
# scripts/isolated: the stream and its announcements stay on this namespace's loopback.
#   sound_engine_bench.sh BENCH_PROGRAM WORK_DIR [SECONDS]
set -euo pipefail
bench=$1 work=$2 seconds=${3:-20}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
runtime=$work/rtp-runtime
modules='context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }
context.modules = [
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-adapter }'
cat >"$work/rtp-sink.conf" <<CONF
$modules
  { name = libpipewire-module-rtp-sink
    args = { destination.ip = "127.0.0.1" destination.port = 46000 source.ip = "127.0.0.1" sap.ip = "127.0.0.1"
             sap.port = 9875 local.ifname = "lo" sess.min-ptime = 10 sess.max-ptime = 10
             stream.props = { node.name = "bench-rtp-sink" audio.rate = 48000 audio.channels = 2 audio.position = [ FL FR ] } } }
]
CONF
cat >"$work/rtp-source.conf" <<CONF
$modules
  { name = libpipewire-module-rtp-source
    args = { sap.ip = "127.0.0.1" sap.port = 9875 local.ifname = "lo" sess.latency.msec = 40 } }
]
CONF
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
dbus-run-session -- "$here/../tests/support/private_pipewire.sh" "$runtime" >"$work/rtp-server" &
for _ in $(seq 200); do grep -q "^ready" "$work/rtp-server" 2>/dev/null && break; sleep 0.05; done
server=$(grep -m1 -E '^[0-9]+$' "$work/rtp-server")
export PIPEWIRE_RUNTIME_DIR=$runtime
pipewire -c "$work/rtp-source.conf" >"$work/rtp-source.log" 2>&1 &
source=$!
pipewire -c "$work/rtp-sink.conf" >"$work/rtp-sink.log" 2>&1 &
sink=$!
sleep 2
python3 - "$work/tone.wav" $((seconds + 4)) <<'TONE'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(2); out.setsampwidth(2); out.setframerate(48000)
    second = b"".join(struct.pack("<hh", v, v) for v in (int(16000 * math.sin(2 * math.pi * 997 * n / 48000)) for n in range(48000)))
    out.writeframes(second * int(sys.argv[2]))
TONE
pw-play --target bench-rtp-sink "$work/tone.wav" &
player=$!
sleep 2
before=$(( $(ticks $source) + $(ticks $sink) ))
sleep "$seconds"
after=$(( $(ticks $source) + $(ticks $sink) ))
hz=$(getconf CLK_TCK)
reference=$(awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f", t * 1000 / hz / s }')
kill "$player" "$source" "$sink" 2>/dev/null || true
wait "$player" "$source" "$sink" 2>/dev/null || true
kill -TERM "$server" 2>/dev/null || true
wait 2>/dev/null || true
QT_QPA_PLATFORM=offscreen "$bench" "$seconds" "$reference"
