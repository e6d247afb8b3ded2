#!/bin/bash
# Runs the two-host screen test: two real programs on two virtual hosts of one network segment
# (scripts/lan 3, as the long two-host test makes it; the third host stays idle), each with its own
# Xvfb screen and D-Bus session, driven through their interfaces
# by screen_two_hosts_e2e_test.py. Skips (77) where a tool or network namespaces are missing.
# usage: run_screen_two_hosts.sh PROGRAM LAN_TOOL
set -euo pipefail
program=$1
lan=$2
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
for tool in Xvfb xdotool dbus-run-session ip unshare ffmpeg "$python"; do
  command -v "$tool" >/dev/null || { echo "e2e: '$tool' is missing (scripts/setup installs it)" >&2; exit 77; }
done
"$python" -c 'import pyatspi, tkinter' 2>/dev/null || { echo "e2e: python3-pyatspi or python3-tk is missing (scripts/setup installs them)" >&2; exit 77; }
[[ -x $lan ]] || { echo "e2e: $lan is missing" >&2; exit 77; }

if [[ ${PARVOLAN_LAN_INSIDE:-} != 1 ]]; then
  [[ ${PARVOLAN_ISOLATED:-} == 1 ]] || { echo "e2e: run inside scripts/isolated: the program broadcasts" >&2; exit 77; }
  unshare --net true 2>/dev/null || { echo "e2e: no network namespaces here" >&2; exit 77; }
  exec env -u PARVOLAN_ISOLATED PARVOLAN_LAN_INSIDE=1 "$lan" 3 bash "$0" "$@"
fi
exec "$python" "$here/screen_two_hosts_e2e_test.py" "$program"
