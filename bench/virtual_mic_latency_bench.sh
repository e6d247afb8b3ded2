#!/bin/bash
# Write-to-capture latency through the virtual speaker and its tap (parvolan-mic), beside
# pw-loopback doing the same path (a sink looped to a source), in a sound server of the bench's
# own (tests/support/private_pipewire.sh). Run inside scripts/isolated.
#   virtual_mic_latency_bench.sh PARVOLAN_MIC LATENCY_BENCH [clicks]
set -euo pipefail
mic=$1 bench=$2 clicks=${3:-20}
here=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${PARVOLAN_MIC_BENCH_INNER:-} ]]; then
  exec env PARVOLAN_MIC_BENCH_INNER=1 dbus-run-session -- "$0" "$@"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/parvolan-mic-bench.XXXXXX")
pids=()
trap 'for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"' EXIT
coproc server { exec bash "$here/tests/support/private_pipewire.sh" "$work/run"; }
pids+=($server_PID)
read -r _ <&"${server[0]}"
read -r state <&"${server[0]}"
[[ $state == ready ]] || { echo "virtual_mic_latency_bench: the sound server did not start" >&2; exit 1; }
export XDG_RUNTIME_DIR=$work/run
unset PIPEWIRE_RUNTIME_DIR PIPEWIRE_REMOTE

"$mic" >"$work/mic.log" 2>&1 &
pids+=($!)
pw-loopback --capture-props='node.name=reference-speaker media.class=Audio/Sink audio.position=[FL FR]' \
  --playback-props='node.name=reference-tap media.class=Audio/Source audio.position=[FL FR]' >"$work/loopback.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  nodes=$(pw-dump 2>/dev/null || true)
  grep -q '"app.kemtal.parvolan.speaker.tap"' <<<"$nodes" && grep -q '"reference-tap"' <<<"$nodes" && break
  sleep 0.1
done
"$bench" app.kemtal.parvolan.speaker app.kemtal.parvolan.speaker.tap "speaker to tap (parvolan-mic)" "$clicks"
"$bench" reference-speaker reference-tap "speaker to tap (pw-loopback)" "$clicks"
