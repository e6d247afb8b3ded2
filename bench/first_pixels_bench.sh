#!/bin/bash
# A start in a fresh home (the program makes its device key, settings and caches) against a
# second start in the same home: the time from exec to the window's first pixels on a screen of
# its own. One untimed pair first, then alternating rounds (fresh, again, fresh, again, ...);
# medians. Run inside scripts/own-display (which runs under scripts/isolated).
#   first_pixels_bench.sh PROGRAM FIRST_PIXELS [rounds]
set -euo pipefail
program=$1 poller=$2 rounds=${3:-3}
[[ -n ${DISPLAY:-} ]] || { echo "first_pixels_bench: run inside scripts/own-display" >&2; exit 2; }
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]] && command -v dbus-run-session >/dev/null; then
  exec dbus-run-session -- "$0" "$@"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/parvolan-first-pixels.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Prints the milliseconds to the first pixels of one start in home $1.
start_in() {
  local home=$1 out
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  out=$(HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
    XDG_STATE_HOME=$home/.local/state XDG_RUNTIME_DIR=$home/run QT_QPA_PLATFORM=xcb \
    "$poller" 60000 6000 "$program" 2>>"$work/program.log") || true
  sed -n 's/^first-pixels //p' <<<"$out"
}

median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
fresh=() again=()
for round in $(seq 0 "$rounds"); do
  home=$work/home-$round
  f=$(start_in "$home")
  a=$(start_in "$home")
  [[ $f =~ ^[0-9.]+$ && $a =~ ^[0-9.]+$ ]] ||
    { echo "first_pixels_bench: a start drew nothing (fresh '$f', again '$a')" >&2; tail "$work/program.log" >&2; exit 1; }
  if ((round == 0)); then
    echo "warm-up: fresh home $f ms, second start $a ms"
    continue
  fi
  fresh+=("$f") again+=("$a")
  echo "round $round: fresh home $f ms, second start $a ms"
  rm -rf "$home"
done
awk -v f="$(median "${fresh[@]}")" -v a="$(median "${again[@]}")" 'BEGIN {
  printf "bench: first pixels time: fresh home %.1f ms, second start %.1f ms, ratio %.2f (at most 1.5)\n", f, a, f / a }'
