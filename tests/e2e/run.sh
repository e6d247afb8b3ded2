#!/bin/bash
# Runs one end-to-end test file of the real program: its own Xvfb screen (the test starts it), its
# own network namespace and its own D-Bus session, which carries the accessibility bus the test
# reads the window through.
# usage: run.sh PROGRAM TEST_FILE [TEST_NAME...]
set -euo pipefail
program=$1
test_file=$2
shift 2
# Debian's own Python: the accessibility bindings are a Debian package.
python=/usr/bin/python3
for tool in Xvfb xdotool dbus-run-session "$python"; do
  command -v "$tool" >/dev/null || { echo "e2e: '$tool' is missing (scripts/setup installs it)" >&2; exit 77; }
done
"$python" -c 'import pyatspi' 2>/dev/null || { echo "e2e: python3-pyatspi is missing (scripts/setup installs it)" >&2; exit 77; }
[[ ${PARVOLAN_ISOLATED:-} == 1 ]] || { echo "e2e: run inside scripts/isolated: the program broadcasts" >&2; exit 77; }
# The program listens on its fixed ports and announces itself on loopback: in a network namespace
# of its own, runs at once (the suite's desktop tests side by side) neither take each other's
# ports nor see each other's program nearby.
if [[ ${PARVOLAN_E2E_OWN_NETWORK:-} != 1 ]]; then
  exec env -u PARVOLAN_ISOLATED PARVOLAN_E2E_OWN_NETWORK=1 "$(dirname "$0")/../../scripts/isolated" bash "$0" "$program" "$test_file" "$@"
fi
# The X server's sockets get a folder of their own (the namespace's own mounts) besides the
# network namespace, so its display number is this run's alone: no run's server replaces or
# removes another's socket, and the server takes no lock file in the shared /tmp either
# (PARVOLAN_PRIVATE_X11, read by desktop_driver.py).
# A machine where no X server has run yet has no socket folder to mount over (the mount
# stays this namespace's; the empty folder left in /tmp is the one any X server makes).
mkdir -p -m 1777 /tmp/.X11-unix
mount -t tmpfs e2e-x11 /tmp/.X11-unix
chmod 1777 /tmp/.X11-unix
export PARVOLAN_PRIVATE_X11=1
export PARVOLAN_BINARY=$program
# The accessibility bus and its registry are started on demand by the session bus. Its launcher
# puts its socket under XDG_RUNTIME_DIR (else under the home's cache, the same for every run of
# this user): a private runtime folder keeps two runs at once from reading each other's windows.
runtime=$(mktemp -d "${TMPDIR:-/tmp}/parvolan-e2e-runtime-XXXXXX")
# The session bus may start the desktop's document portal (Qt asks the desktop portal for its
# settings), which mounts its file system under the runtime folder: it is let go before the folder
# goes, or the removal fails on the mount and fails the run.
leave_runtime() {
  local mounted
  for mounted in $(findmnt -rn -o TARGET | grep -F "$runtime/" || true); do
    umount -l "$mounted" 2>/dev/null || fusermount3 -uz "$mounted" 2>/dev/null || true
  done
  rm -rf "$runtime" || true
}
trap leave_runtime EXIT
chmod 700 "$runtime"
XDG_RUNTIME_DIR=$runtime dbus-run-session -- "$python" "$(dirname "$0")/$test_file" "$@"
