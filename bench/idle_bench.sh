#!/bin/bash
# The program at rest with no device around, against a bare Qt Quick window in the same minute:
# the CPU time both spend over 60 s and how often their threads wake, first with the program's
# window shown, then with it started hidden (as at log-in). Each has a private home and the same
# Xvfb screen and D-Bus session. Run inside scripts/isolated (the program broadcasts).
#   idle_bench.sh PROGRAM BARE_WINDOW [seconds]
set -euo pipefail
program=$1 bare=$2 seconds=${3:-60}
[[ ${PARVOLAN_ISOLATED:-} == 1 ]] || { echo "idle_bench: run inside scripts/isolated" >&2; exit 2; }
if [[ -z ${DISPLAY:-} || -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$0" "$@"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/parvolan-idle.XXXXXX")
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# perf counts every thread of a process, those that end during the count as well.
command -v perf >/dev/null || { echo "idle_bench: perf is missing (Debian package linux-perf)" >&2; exit 2; }
count() { perf stat -x, -e task-clock,context-switches -p "$1" -- sleep "$seconds" 2>"$2"; }
# CPU milliseconds, then wake-ups (context switches), from a count's output.
read_count() { awk -F, '$3 == "task-clock" { ms = $1 } $3 == "context-switches" { n = $1 } END { printf "%.1f %d", ms, n }' "$1"; }

start_program() {
  local home=$work/home-$1
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
    XDG_RUNTIME_DIR=$home/run QT_QPA_PLATFORM=xcb "$program" "${@:2}" >"$work/program-$1.log" 2>&1 &
  pids+=($!)
  ours=$!
}

# Both settle first (start-up work, the first scans); then both are sampled over the same seconds.
measure() {
  local label=$1
  sleep 20
  count "$ours" "$work/ours.count" &
  local counting=$!
  count "$reference" "$work/reference.count"
  wait "$counting"
  kill -0 "$ours" || { echo "idle_bench: the program ended" >&2; tail "$work"/program-*.log >&2; exit 1; }
  read -r o_ms o_wakes <<<"$(read_count "$work/ours.count")"
  read -r r_ms r_wakes <<<"$(read_count "$work/reference.count")"
  echo "$label: wake-ups ours $o_wakes, bare window $r_wakes; threads ours $(ls /proc/"$ours"/task | wc -l)"
  awk -v o="$o_ms" -v r="$r_ms" -v l="$label" -v s="$seconds" 'BEGIN {
    # A bare window often does not run at all in a minute: then there is no ratio to give.
    printf "bench: idle CPU over %d s%s time: ours %.1f ms, bare Qt Quick window %.1f ms, ratio %s\n",
      s, l == "shown" ? "" : ", window hidden", o, r, (r > 0 ? sprintf("%.2f", o / r) : "n/a") }'
}

QT_QPA_PLATFORM=xcb "$bare" >"$work/bare.log" 2>&1 &
pids+=($!)
reference=$!

start_program shown
measure shown
kill "$ours"
wait "$ours" 2>/dev/null || true

start_program hidden --started-at-login
measure hidden
