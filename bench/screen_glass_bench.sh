#!/bin/bash
# Glass to glass between two virtual hosts at 1080p30: a square on A's screen changes every
# 0.7 s; how long until B's decoder has a picture showing it (median and 95th percentile), and the
# processor time of capture and encoding on A and of decoding on B. Ours (the host's capture and
# encoder, TCP, the host's decoder) beside ffmpeg's x11grab into libx264 at our encoder's preset
# (superfast, zerolatency) as MPEG-TS over TCP into ffmpeg's decoder, on the same hosts and screen.
# Run inside scripts/lan 2.
#   screen_glass_bench.sh BENCH WORK [seconds]
set -euo pipefail
bench=$1 work=$2 seconds=${3:-12}
[[ ${LAN_HOSTS:-0} -ge 2 ]] || { echo "screen_glass_bench: run inside scripts/lan 2" >&2; exit 2; }
for tool in Xvfb ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "screen_glass_bench: $tool is missing" >&2; exit 2; }
done
mkdir -p "$work"
on_a() { ip netns exec h1 "$@"; }
on_b() { ip netns exec h2 "$@"; }

# A's X server, 1920 x 1080, on a display number it picks itself.
rm -f "$work/display"
mkfifo "$work/display"
on_a Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
read -r -t 20 number <"$work/display" || { echo "screen_glass_bench: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
run=$((seconds + 4))

# Ours.
on_a "$bench" flip "$run" "$work/ours-flips" &
flipper=$!
on_a "$bench" send "$((seconds + 2))" 47001 >"$work/ours-send" &
sender=$!
on_b "$bench" receive 10.77.0.1 47001 "$seconds" "$work/ours-seen" >"$work/ours-receive"
wait "$sender" "$flipper"

# ffmpeg: x11grab into libx264 zerolatency over TCP on A, its decoder on B cropped to the square.
on_a "$bench" flip "$run" "$work/ref-flips" &
flipper=$!
TIMEFORMAT='%U %S %R'
( { time on_a ffmpeg -hide_banner -loglevel error -f x11grab -framerate 30 -video_size 1920x1080 -i "$DISPLAY" \
    -t "$((seconds + 2))" -c:v libx264 -preset superfast -tune zerolatency -g 60 -b:v 8M -maxrate 8M -bufsize 4M -muxdelay 0 -muxpreload 0 -flush_packets 1 \
    -f mpegts 'tcp://0.0.0.0:47002?listen=1' ; } 2>"$work/ref-send-time" ) &
sender=$!
sleep 1
{ time on_b ffmpeg -hide_banner -loglevel error -threads 1 -fflags nobuffer -flags low_delay -probesize 32 -analyzeduration 0 \
    -i tcp://10.77.0.1:47002 -t "$seconds" -vf crop=64:64:68:68 -flush_packets 1 -f rawvideo -pix_fmt gray - 2>/dev/null |
    on_b "$bench" watch "$seconds" "$work/ref-seen" ; } 2>"$work/ref-receive-time" || true
wait "$sender" || true
wait "$flipper"

python3 - "$work" <<'PY'
import statistics, sys
work = sys.argv[1]
def times(name):
    with open(f"{work}/{name}") as f:
        return [(int(t), w == "1") for t, w in (line.split() for line in f if line.strip())]
def latencies(flips, seen):
    """Each change's time to B, over the changes made while B was reading (from a change before its
    first picture to its last); the count of those changes."""
    if not seen:
        return [], 0
    made = [(at, white) for at, white in flips if seen[0][0] - 700_000 <= at <= seen[-1][0]]
    out = []
    for at, white in made:
        later = [t for t, w in seen if w == white and t >= at]
        # A change the next one overtook was never shown on its own: it counts as not seen.
        if later and later[0] - at < 700_000:
            out.append((later[0] - at) / 1000)
    return out, len(made)
def cpu(name):
    with open(f"{work}/{name}") as f:
        return float(f.read().split()[1])
def timed(name):
    with open(f"{work}/{name}") as f:
        user, system, real = (float(v) for v in f.read().split()[-3:])
    return (user + system) / real
ours, ours_made = latencies(times("ours-flips"), times("ours-seen"))
ref, ref_made = latencies(times("ref-flips"), times("ref-seen"))
def p95(values):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(0.95 * (len(values) - 1))))]
print(f"changes seen: ours {len(ours)} of {ours_made}, ffmpeg {len(ref)} of {ref_made}")
if not ours or not ref:
    sys.exit("screen_glass_bench: no change was seen on B")
om, rm = statistics.median(ours), statistics.median(ref)
op, rp = p95(ours), p95(ref)
print(f"bench: screen glass to glass 1080p30 median time: ours {om:.1f} ms, ffmpeg x11grab libx264 zerolatency tcp {rm:.1f} ms, ratio {om / rm:.2f}")
print(f"bench: screen glass to glass 1080p30 p95 time: ours {op:.1f} ms, ffmpeg x11grab libx264 zerolatency tcp {rp:.1f} ms, ratio {op / rp:.2f}")
oa, ra = cpu("ours-send"), timed("ref-send-time")
ob, rb = cpu("ours-receive"), timed("ref-receive-time")
print(f"bench: screen capture and encode on A cpu time: ours {oa:.3f} s/s, ffmpeg x11grab libx264 zerolatency {ra:.3f} s/s, ratio {oa / ra:.2f}")
print(f"bench: screen decode on B cpu time: ours {ob:.3f} s/s, ffmpeg decoder {rb:.3f} s/s, ratio {ob / rb:.2f}")
PY
