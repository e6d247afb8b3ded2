#!/bin/bash
# Runs the two-host sound test: two real programs on two virtual hosts of one network segment
# (scripts/lan 2), each with its own Xvfb screen, D-Bus session and sound server, driven through
# their windows by two_hosts_sound_e2e_test.py. Skips (77) where a tool or network namespaces
# are missing.
# usage: run_two_hosts_sound.sh PROGRAM LAN_TOOL
set -euo pipefail
program=$1
lan=$2
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
for tool in Xvfb xdotool dbus-run-session ip unshare nft pipewire wireplumber pw-play pw-record "$python"; do
  command -v "$tool" >/dev/null || { echo "e2e: '$tool' is missing (scripts/setup installs it)" >&2; exit 77; }
done
"$python" -c 'import pyatspi' 2>/dev/null || { echo "e2e: python3-pyatspi is missing (scripts/setup installs it)" >&2; exit 77; }
[[ -x $lan ]] || { echo "e2e: $lan is missing" >&2; exit 77; }

if [[ ${PARVOLAN_LAN_INSIDE:-} != 1 ]]; then
  [[ ${PARVOLAN_ISOLATED:-} == 1 ]] || { echo "e2e: run inside scripts/isolated: the program broadcasts" >&2; exit 77; }
  unshare --net true 2>/dev/null || { echo "e2e: no network namespaces here" >&2; exit 77; }
  exec env -u PARVOLAN_ISOLATED PARVOLAN_LAN_INSIDE=1 "$lan" 2 bash "$0" "$@"
fi
exec "$python" "$here/two_hosts_sound_e2e_test.py" "$program"
