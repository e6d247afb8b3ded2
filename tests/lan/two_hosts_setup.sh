# Sourced by the scripts that run one test program as two devices on two virtual hosts.
# Expects `program`, `lan` (scripts/lan), `suite` (the gtest suite of the disabled role tests) and
# the script's own arguments; re-enters the script inside a fresh two-host namespace, then gives
# `notes` (a folder both sides share), `run HOST ROLE` and `kill_mid_run` (below).
[[ -x $lan ]] || { echo "$(basename "$0"): $lan is missing" >&2; exit 77; }

if [[ ${PARVOLAN_LAN_INSIDE:-} != 1 ]]; then
  # A fresh namespace of our own, even when the test run itself is already isolated: the
  # hosts and their bridge then never meet those of another run.
  exec env -u PARVOLAN_ISOLATED PARVOLAN_LAN_INSIDE=1 "$lan" 2 bash "$0" "$@"
fi

notes=$(mktemp -d)
trap 'rm -rf "$notes"' EXIT
run() {
  ip netns exec "$1" env PARVOLAN_LAN_DIR="$notes" "$program" --gtest_also_run_disabled_tests \
    --gtest_filter="$suite.DISABLED_$2"
}

# kill_mid_run WHO PID_NOTE FIRST TRIES READY [OTHER]: waits (TRIES times 0.1 s) until the
# command READY succeeds and the note PID_NOTE names the process of WHO's first run, then kills
# that process with SIGKILL and waits for FIRST, the run it belonged to. READY may set `at`,
# which the line that reports the kill ends with. When FIRST ends before that, the script shows
# the logs and fails, after ending OTHER, the side still running, if it is given.
kill_mid_run() {
  local who=$1 pid_note=$notes/$2 first=$3 tries=$4 ready=$5 other=${6:-} killed=0 me
  me=$(basename "$0" .sh)
  at=
  for _ in $(seq 1 "$tries"); do
    if [[ -f $pid_note ]] && "$ready"; then
      kill -KILL "$(cat "$pid_note")"
      killed=1
      echo "$me: $who killed${at:+ $at}"
      break
    fi
    kill -0 "$first" 2>/dev/null || break
    sleep 0.1
  done
  wait "$first" || true
  if [[ $killed != 1 ]]; then
    [[ -z $other ]] || kill -KILL "$other" 2>/dev/null || true
    cat "$notes"/*.log
    echo "$me: $who ended before the kill" >&2
    exit 1
  fi
}

# run_both HOST ROLE OTHER_HOST OTHER_ROLE: runs the two roles side by side, shows their logs,
# and fails when either side failed.
run_both() {
  local failed=0 first
  run "$1" "$2" > "$notes/$2.log" 2>&1 &
  first=$!
  run "$3" "$4" > "$notes/$4.log" 2>&1 || failed=1
  wait "$first" || failed=1
  cat "$notes"/*.log
  [[ $failed == 0 ]] || { echo "$(basename "$0"): a side failed" >&2; exit 1; }
}
