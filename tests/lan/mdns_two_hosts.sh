#!/bin/bash
# The web server's mDNS announcement as another machine sees it: two hosts of one virtual
# segment, each with its own mDNS daemon and system bus. The server runs on h1 (10.77.0.1);
# h2 (10.77.0.2) announces a neighbour and keeps what `avahi-browse` shows there in a note the
# test on h1 reads. Only multicast over the segment joins them.
# usage: mdns_two_hosts.sh TEST_PROGRAM LAN_TOOL
set -euo pipefail
program=$1
lan=$2
here=$(cd "$(dirname "$0")" && pwd)
for tool in avahi-daemon avahi-browse avahi-publish dbus-daemon dbus-send; do
  command -v "$tool" >/dev/null || { echo "mdns_two_hosts: '$tool' is missing (scripts/setup)" >&2; exit 77; }
done
[[ -x $lan ]] || { echo "mdns_two_hosts: $lan is missing" >&2; exit 77; }
if [[ ${PARVOLAN_LAN_INSIDE:-} != 1 ]]; then
  exec env -u PARVOLAN_ISOLATED PARVOLAN_LAN_INSIDE=1 "$lan" 2 bash "$0" "$@"
fi

notes=$(mktemp -d)
chmod 755 "$notes"
other=
cleanup() {
  touch "$notes/done"
  [[ -z $other ]] || wait "$other" 2>/dev/null || true
  rm -rf "$notes"
}
trap cleanup EXIT

# The other machine: its neighbour "Attic" on port 8123, and what it sees, refreshed until the
# test says it is done.
cat >"$notes/other.sh" <<'OTHER'
notes=$1
avahi-publish -s Attic _parvolan._tcp 8123 deviceType=linux &
publisher=$!
until [[ -e $notes/done ]]; do
  avahi-browse -rtp _parvolan._tcp >"$notes/seen.part" 2>/dev/null || true
  mv "$notes/seen.part" "$notes/seen"
  sleep 0.5
done
kill "$publisher"
OTHER
ip netns exec h2 env PARVOLAN_MDNS_NAMESPACE=1 PARVOLAN_MDNS_INTERFACE=eth0 PARVOLAN_MDNS_HOST=parvolan-other \
  bash "$here/mdns_daemon.sh" bash "$notes/other.sh" "$notes" >"$notes/other.log" 2>&1 &
other=$!

status=0
ip netns exec h1 env PARVOLAN_MDNS_NAMESPACE=1 PARVOLAN_MDNS_INTERFACE=eth0 PARVOLAN_MDNS_HOST=parvolan-server \
  PARVOLAN_LAN_DIR="$notes" bash "$here/mdns_daemon.sh" "$program" --gtest_also_run_disabled_tests \
  --gtest_filter=MdnsDaemonTest.DISABLED_SeenFromAnotherHost || status=$?
touch "$notes/done"
wait "$other" || true
other=
if [[ $status -ne 0 ]]; then
  cat "$notes/other.log"
  [[ -f $notes/seen ]] && { echo "--- what h2 saw last:"; cat "$notes/seen"; }
fi
exit $status
