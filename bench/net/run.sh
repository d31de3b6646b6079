#!/bin/bash
# Runs the SNMP benchmark inside a private network namespace:
#   bench/net/run.sh [BUILD_DIR] [GETS] [COMMAND_RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
shift || true
bin="$build/tests/net/bench/net_snmp_bench"
[ -x "$bin" ] || bin=$(find "$build" -name net_snmp_bench -type f -perm -u+x | head -n 1)
[ -n "$bin" ] && [ -x "$bin" ] || { echo "net_snmp_bench not built in $build" >&2; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/conf" "$home/persist"
echo "mibs :" >"$home/conf/snmp.conf"
export SNMPCONFPATH="$home/conf" SNMP_PERSISTENT_DIR="$home/persist"
bash "$root/tests/net/run_in_netns.sh" "$bin" "$@"
