#!/bin/bash
# Runs a test program beside a real mDNS daemon of its own: a network namespace with one
# multicast-capable interface (10.77.0.1/24), a private system bus, and avahi-daemon on it.
# Nothing reaches the machine's own bus or network.
# usage: mdns_daemon.sh TEST_PROGRAM [ARG...]
# Inside a host of scripts/lan, with PARVOLAN_MDNS_INTERFACE naming the host's interface (and
# PARVOLAN_MDNS_HOST its mDNS host name), the daemon serves that interface instead, so daemons of
# two hosts meet on the segment.
set -euo pipefail
if [[ ${PARVOLAN_MDNS_NAMESPACE:-} != 1 ]]; then
  [[ ${PARVOLAN_ISOLATED:-} == 1 ]] || { echo "mdns_daemon: run inside scripts/isolated" >&2; exit 77; }
  for tool in avahi-daemon avahi-browse avahi-publish dbus-daemon dbus-send; do
    command -v "$tool" >/dev/null || { echo "mdns_daemon: '$tool' is missing (scripts/setup)" >&2; exit 77; }
  done
  unshare --net --mount true 2>/dev/null || { echo "mdns_daemon: no namespaces here" >&2; exit 77; }
  exec env PARVOLAN_MDNS_NAMESPACE=1 unshare --net --mount --propagation private bash "$0" "$@"
fi
interface=${PARVOLAN_MDNS_INTERFACE:-d0}
if [[ -z ${PARVOLAN_MDNS_INTERFACE:-} ]]; then
  ip link set lo up
  # A virtual link whose other end stays down here: multicast-capable, and no packet goes anywhere.
  ip link add d0 type veth peer name d1
  ip link set d1 up
  ip link set d0 multicast on up
  ip addr add 10.77.0.1/24 dev d0
fi
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# The daemon keeps its pid file and socket under /run/avahi-daemon: a private one here.
mkdir -p /run/avahi-daemon
mount -t tmpfs mdns-test /run/avahi-daemon
cat > "$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
cat > "$work/avahi.conf" <<CONF
[server]
host-name=${PARVOLAN_MDNS_HOST:-parvolan-test}
use-ipv4=yes
use-ipv6=no
allow-interfaces=$interface
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/address" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/address ]] && break; sleep 0.05; done
export DBUS_SYSTEM_BUS_ADDRESS
DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$work/address")
avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$work/avahi.conf" > "$work/avahi.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.Avahi 2>/dev/null | grep -q "boolean true" && break
  sleep 0.05
done
status=0
PARVOLAN_MDNS_DAEMON=1 "$@" || status=$?
[[ $status -eq 0 ]] || cat "$work/avahi.log"
exit $status
