#!/bin/bash
# A print job that asks for Wake-on-LAN, through the real filter, helper and service,
# inside the private namespace that run_in_netns.sh made: exactly one magic packet
# reaches port 9 before the job's first byte, and the job's bytes are unchanged.
#   filter_wol_e2e.sh FILTER HELPER SERVICE SOURCE_DIR
set -uo pipefail
filter=$1 helper=$2 service=$3 src=$4

work=$(mktemp -d /tmp/obrenta-wol-e2e.XXXXXX)
service_pid="" capture_pid=""
cleanup() {
    [ -n "$capture_pid" ] && kill "$capture_pid" 2>/dev/null && wait "$capture_pid" 2>/dev/null
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # check DESCRIPTION GOT EXPECTED
    if [ "$2" == "$3" ]; then echo "ok: $1"; else
        echo "FAIL: $1"; echo "  got:      $2"; echo "  expected: $3"; failures=$((failures + 1)); fi
}

# The filter starts the helper at its installed place under the root.
root=$work/root
bin="$root/Library/Application Support/OBRENTA/790/Helpers/790Helper.app/Contents/MacOS"
mkdir -p "$bin" "$root/private/var/spool/cups/tmp" "$root/Library/Printers/OBRENTA/790/Plist"
cp "$helper" "$bin/790Helper"
cp "$src/examples/FilterCustomize.plist" "$root/Library/Printers/OBRENTA/790/Plist/"

export OBRENTA_SERVICE_SOCKET=$work/service.sock
"$service" 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 200); do [ -S "$OBRENTA_SERVICE_SOCKET" ] && break; sleep 0.02; done
[ -S "$OBRENTA_SERVICE_SOCKET" ] || { echo "FAIL: the service did not listen"; exit 1; }

# Each datagram on port 9: arrival time (ns), length, bytes in hexadecimal.
python3 -u - "$work/ready" >"$work/packets" <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 9))
open(sys.argv[1], "w").close()
s.settimeout(3)
try:
    while True:
        data = s.recv(2048)
        print(time.time_ns(), len(data), data.hex(), flush=True)
except socket.timeout:
    pass
PY
capture_pid=$!
for _ in $(seq 300); do [ -e "$work/ready" ] && break; sleep 0.01; done

job() {  # job OPTIONS OUTPUT: runs the filter, noting when its first byte arrives
    OBRENTA_ROOT=$root PPD=$src/examples/790.ppd "$filter" 1 user title 1 "$1" \
        "$src/examples/sample-job.ps" | python3 -c '
import sys, time
first = sys.stdin.buffer.read(1)
stamp = time.time_ns()
rest = sys.stdin.buffer.read()
open(sys.argv[1], "wb").write(first + rest)
print(stamp)' "$2"
}
first_byte=$(job "WoLEnable=True DestMacAddr=00:1a:2b:3c:4d:5e" "$work/woken.prn")
wait "$capture_pid"; capture_pid=""
job "" "$work/plain.prn" >/dev/null

mac=001a2b3c4d5e
check "exactly one packet" "$(wc -l <"$work/packets")" "1"
read -r sent length bytes <"$work/packets"
check "the magic packet" "$length $bytes" "108 ffffffffffff$(printf "$mac%.0s" $(seq 16))000000000000"
check "the packet came before the job's first byte" \
    "$([ -n "${sent:-}" ] && [ "$sent" -lt "$first_byte" ] && echo yes || echo no)" "yes"
check "the job's bytes are those of the job without Wake-on-LAN" \
    "$(cmp -s "$work/woken.prn" "$work/plain.prn" && echo same || echo differ)" "same"
check "the job was written" "$([ -s "$work/plain.prn" ] && echo yes || echo empty)" "yes"

[ "$failures" = 0 ] || { echo "service log:"; cat "$work/service.log"; exit 1; }
