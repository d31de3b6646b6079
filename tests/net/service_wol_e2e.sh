#!/bin/bash
# End to end through the real programs, inside the private namespace that
# run_in_netns.sh made: the service started on its own socket, the helper called as
# the print filter calls it, and the Wake-on-LAN packet captured on port 9. Then a
# running SNMP query cancelled from a second helper process.
#   service_wol_e2e.sh HELPER SERVICE CAPTURE
set -uo pipefail
helper=$1 service=$2 capture=$3

work=$(mktemp -d /tmp/obrenta-net-e2e.XXXXXX)
service_pid=""
capture_pid=""
cleanup() {
    [ -n "$capture_pid" ] && kill "$capture_pid" 2>/dev/null && wait "$capture_pid" 2>/dev/null
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # check DESCRIPTION GOT EXPECTED
    if [ "$2" == "$3" ]; then
        echo "ok: $1"
    else
        echo "FAIL: $1"
        echo "  got:      $2"
        echo "  expected: $3"
        failures=$((failures + 1))
    fi
}

export OBRENTA_SERVICE_SOCKET=$work/service.sock
"$service" 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 200); do [ -S "$OBRENTA_SERVICE_SOCKET" ] && break; sleep 0.02; done
[ -S "$OBRENTA_SERVICE_SOCKET" ] || { echo "FAIL: the service did not listen"; exit 1; }

# --- Wake-on-LAN as the print filter asks for it --------------------------------
"$capture" "$work/ready" 700 >"$work/packets" &
capture_pid=$!
for _ in $(seq 200); do [ -e "$work/ready" ] && break; sleep 0.01; done
out=$("$helper" SendMagicPacket_XPC NULL 00:1a:2b:3c:4d:5e NULL OFF)
wait "$capture_pid"
capture_pid=""
mac=001a2b3c4d5e
expected="108 ffffffffffff$(printf "$mac%.0s" $(seq 16))000000000000"
check "the helper prints nothing with OFF" "$out" ""
check "exactly one packet was captured" "$(wc -l <"$work/packets")" "1"
check "the packet's bytes" "$(head -n 1 "$work/packets")" "$expected"

# --- Cancel from a second connection ---------------------------------------------
# Nothing answers on 127.0.0.1:16199: without the cancel the query would take 5 s.
cancel=$work/cancel
start=$(date +%s%N)
"$helper" PdeSnmpGet_XPC 2 0 "$cancel" 0 0 0 \
    snmpget -v1 -c public -t 5 -r 0 127.0.0.1:16199 .1.3.6.1.2.1.1.3.0 >"$work/query" &
query_pid=$!
for _ in $(seq 200); do [ -e "$cancel" ] && break; sleep 0.01; done
sleep 0.3
check "the cancel write is served while the query runs" \
    "$("$helper" CancelFileWrite_XPC "$cancel")" "CancelFileWrite_XPC=TRUE"
wait "$query_pid"
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
check "the query ends cancelled" "$(cat "$work/query")" "PdeSnmpGet_XPC=FALSE:rtn_ExitValue=-30870"
check "well before its 5 s timeout" "$([ "$elapsed_ms" -lt 2500 ] && echo yes || echo "no (${elapsed_ms} ms)")" "yes"
check "the watcher removed the cancel file" "$([ -e "$cancel" ] && echo present || echo gone)" "gone"

[ "$failures" = 0 ] || { echo "service log:"; cat "$work/service.log"; exit 1; }
