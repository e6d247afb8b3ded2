#!/bin/bash
# tests/support/private_pipewire.sh RUNTIME_DIR [pulse|bare]
# A sound server of a test's own: PipeWire and WirePlumber (and the PulseAudio server of
# PipeWire when "pulse" is given, for the tools that speak only that) on a session bus of their
# own, with the runtime folder RUNTIME_DIR (made 0700) holding their sockets. It has no sound
# card: a test speaker (the default output, a null device clocked by PipeWire's own timer) and a
# test microphone (the default input, which plays what its feed is given) stand in. Run it under
# dbus-run-session; it prints its own PID, then "ready" once WirePlumber has chosen the defaults.
# "bare" leaves the test devices out (a computer with no sound device of its own): "ready" then
# comes once WirePlumber keeps its store of defaults, empty as it is.
# SIGTERM (or SIGINT) ends the servers it started, by their PIDs, and then itself, so
# dbus-run-session ends the bus; so does the end of dbus-run-session itself.
set -u
runtime=$1
mode=${2:-}
mkdir -p -m 0700 "$runtime"
chmod 0700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
# Configuration and state of the servers stay inside the runtime folder, never the account's.
export XDG_CONFIG_HOME=$runtime/config XDG_STATE_HOME=$runtime/state
unset PIPEWIRE_RUNTIME_DIR PIPEWIRE_REMOTE PULSE_SERVER
mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d" "$XDG_STATE_HOME"
[[ $mode == bare ]] || cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/test-devices.conf" <<'CONF'
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "test-speaker" node.description = "Test speaker"
             media.class = "Audio/Sink" audio.position = [ FL FR ] audio.rate = 48000 object.linger = true
             monitor.channel-volumes = true priority.session = 2000 priority.driver = 2000 } }
]
# The test microphone hears what is played into its feed (pw-play --target test-microphone-feed).
context.modules = [
  { name = libpipewire-module-loopback
    args = { node.description = "Test microphone" audio.position = [ MONO ]
             capture.props = { node.name = "test-microphone-feed" media.class = "Audio/Sink" audio.rate = 48000
                               priority.session = 100 priority.driver = 100 }
             playback.props = { node.name = "test-microphone" media.class = "Audio/Source" audio.rate = 48000
                                priority.session = 2000 } } }
]
CONF
echo $$

pids=()
sleeper=
stop() {
  [[ -n $sleeper ]] && kill -TERM "$sleeper" 2>/dev/null
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  exit 0
}
trap stop TERM INT HUP

pipewire >"$runtime/pipewire.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S $runtime/pipewire-0 ]] && break; sleep 0.05; done
wireplumber >"$runtime/wireplumber.log" 2>&1 &
pids+=($!)
if [[ $mode == pulse ]]; then
  pipewire-pulse >"$runtime/pipewire-pulse.log" 2>&1 &
  pids+=($!)
fi
ready=
for _ in $(seq 200); do
  if defaults=$(pw-metadata -n default 0 2>/dev/null) &&
     { [[ $mode == bare ]] || { grep -q '"test-speaker"' <<<"$defaults" && grep -q '"test-microphone"' <<<"$defaults"; }; } &&
     { [[ $mode != pulse ]] || [[ -S $runtime/pulse/native ]]; }; then
    ready=1
    break
  fi
  sleep 0.05
done
[[ -n $ready ]] && echo ready || echo "not ready"
# Waits in the background so the trap runs as soon as a signal comes, and ends the servers when
# the session that started it is gone (its test died without a word).
parent=$PPID
while kill -0 "$parent" 2>/dev/null; do
  sleep 1 &
  sleeper=$!
  wait "$sleeper"
done
stop
