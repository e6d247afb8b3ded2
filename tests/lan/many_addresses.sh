#!/bin/bash
# Runs a test program in a network namespace of its own whose loopback also holds 10.66.0.0/24,
# so one process can open connections from many addresses of "other machines".
# usage: many_addresses.sh TEST_PROGRAM [ARG...]
set -euo pipefail
if [[ ${PARVOLAN_MANY_ADDRESSES:-} != 1 ]]; then
  [[ ${PARVOLAN_ISOLATED:-} == 1 ]] || { echo "many_addresses: run inside scripts/isolated" >&2; exit 77; }
  unshare --net true 2>/dev/null || { echo "many_addresses: no network namespaces here" >&2; exit 77; }
  exec env PARVOLAN_MANY_ADDRESSES=1 unshare --net bash "$0" "$@"
fi
ip link set lo up
ip addr add 10.66.0.1/24 dev lo
exec "$@"
