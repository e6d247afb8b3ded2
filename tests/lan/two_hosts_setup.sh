# Sourced by the scripts that run one test program as two devices on two virtual hosts.
# Expects `program`, `lan` (scripts/lan), `suite` (the gtest suite of the disabled role tests) and
# the script's own arguments; re-enters the script inside a fresh two-host namespace, then gives
# `notes` (a folder both sides share) and `run HOST ROLE`.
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
