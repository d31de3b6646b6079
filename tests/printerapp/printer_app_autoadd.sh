#!/bin/bash
# Auto-add of network printers end to end, inside private network and mount
# namespaces: the server's namespace has a bridge (192.0.2.1/24) and each printer a
# namespace of its own on that bridge, with a real snmpd serving hrDeviceType,
# sysName, sysDescr and the IEEE 1284 device ID (the PWG Port Monitor MIB's object)
# and a TCP sink on port 9100 for the raw print port. `autoadd` must find the 790 by
# the broadcast on the bridge, give it the driver obrenta_790, leave the printers of
# another make or model alone, add nothing twice, and a job to the new printer must
# reach the 790's sink as the printer job the filter writes.
#   printer_app_autoadd.sh APP SNMPD SOURCE_DIR
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [ "${1:-}" != "--inside" ]; then
    [ $# -eq 3 ] || usage "APP SNMPD SOURCE_DIR"
    need_tools ipptool
    need_root "for the namespaces"
    enter_namespaces "$0" "$@"
fi
shift
app=$1 snmpd=$2 src=$3

isolate /run /var/lib /var/spool
ip link add br0 type bridge 2>/dev/null || skip "no bridge devices"
ip addr add 192.0.2.1/24 brd + dev br0
ip link set br0 up

make_work autoadd KEEP_WORK
printers=()
cleanup() {
    stop_started
    for ns in "${printers[@]}"; do ip netns delete "$ns" 2>/dev/null; done
    remove_work
}

filter_root "$src"
mkdir -p "$work/file-out"
export SNMPCONFPATH=$work/snmp-conf
mkdir -p "$SNMPCONFPATH"
echo "mibs :" >"$SNMPCONFPATH/snmp.conf"
doc=$src/examples/sample-8pages.ps
ppd_id=$(sed -n 's/^\*1284DeviceID: "\(.*\)"$/\1/p' "$src/examples/790.ppd")
[ -n "$ppd_id" ] || { echo "FAIL no *1284DeviceID in the PPD"; exit 1; }

# The agent's objects, from a table file: OID TYPE VALUE a line (as the status test).
cp "$src/tests/net/snmp_table_pass.py" "$work/pass.py"
# net-snmp 5.9.3's snmpd cannot answer a request sent to a broadcast address: it
# replies from the address the request was sent to, which the kernel refuses
# (ENETUNREACH), and it tries again only on EINVAL. A printer answers from its own
# address; this relay does that for the agent: it owns UDP port 161 on every address
# of the printer's namespace and passes each datagram to the agent and the answer back.
cat >"$work/relay.py" <<'PY'
import socket, sys
agent = ('127.0.0.1', int(sys.argv[1]))
outer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
outer.bind(('0.0.0.0', 161))
inner = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
inner.settimeout(2)
open(sys.argv[2], 'w').close()
while True:
    data, peer = outer.recvfrom(65536)
    inner.sendto(data, agent)
    try:
        outer.sendto(inner.recv(65536), peer)
    except socket.timeout:
        pass
PY
# The raw print port: each connection's bytes to OUT.N.
cat >"$work/sink.py" <<'PY'
import socket, sys
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('0.0.0.0', 9100))
listener.listen(4)
open(sys.argv[1] + '.ready', 'w').close()
n = 0
while True:
    conn, _ = listener.accept()
    n += 1
    with open('%s.%d' % (sys.argv[1], n), 'wb') as out:
        while True:
            data = conn.recv(65536)
            if not data: break
            out.write(data)
    conn.close()
PY

# printer NAME ADDRESS SYSNAME DEVICE_ID [SYSNAME_ROW]: a printer's namespace on the
# bridge; SYSNAME_ROW, when given, is the agent's sysName as "TYPE VALUE".
printer() {
    local ns=$1 addr=$2 sysname=$3 id=$4 dir=$work/$1 sysname_row=${5:-"string $3"}
    mkdir -p "$dir/persist"
    ip netns add "$ns" && printers+=("$ns")
    ip link add "v-$ns" type veth peer name eth0 netns "$ns"
    ip link set "v-$ns" master br0 up
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "$addr/24" brd + dev eth0
    ip -n "$ns" link set eth0 up
    cat >"$dir/table.txt" <<T
.1.3.6.1.2.1.1.1.0 string $sysname network printer
.1.3.6.1.2.1.1.5.0 $sysname_row
.1.3.6.1.2.1.25.3.2.1.2.1 objectid .1.3.6.1.2.1.25.3.1.5
.1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1 string $id
T
    local pass="/usr/bin/python3 $work/pass.py $dir/table.txt"
    cat >"$dir/snmpd.conf" <<C
agentAddress udp:127.0.0.1:1161
rocommunity public 127.0.0.1
pass .1.3.6.1.2.1.1 $pass
pass .1.3.6.1.2.1.25.3.2 $pass
pass .1.3.6.1.4.1.2699 $pass
[snmp] persistentDir $dir/persist
C
    # The agent's own modules would answer for the system group and the device table.
    MIBS='' ip netns exec "$ns" "$snmpd" -f -Lo -C -I -hr_print,hr_device,system_mib,sysORTable \
        -c "$dir/snmpd.conf" >"$dir/snmpd.log" 2>&1 &
    pids+=($!)
    ip netns exec "$ns" python3 "$work/relay.py" 1161 "$dir/relay.ready" &
    pids+=($!)
    ip netns exec "$ns" python3 "$work/sink.py" "$dir/out" &
    pids+=($!)
    for _ in $(seq 100); do
        [ -e "$dir/relay.ready" ] && [ -e "$dir/out.ready" ] &&
            snmpget -v1 -c public -t 0.2 -r 0 "$addr" .1.3.6.1.2.1.1.5.0 >/dev/null 2>&1 && break
        sleep 0.1
    done
}
printer p790 192.0.2.20 obrenta790-office "$ppd_id"
printer pmake 192.0.2.30 other-make "MFG:OTHERMAKER;MDL:790;CMD:PJL,POSTSCRIPT;"
printer pmodel 192.0.2.40 other-model "MFG:OBRENTA;MDL:7900;CMD:PJL,POSTSCRIPT;"

# --- The server ------------------------------------------------------------------
port=8651
start_server "$app" $port -o log-file="$work/server.log" -o log-level=debug
"$app" add -d ref -v "file://$work/file-out" -m obrenta_790 >"$work/add.log" 2>&1 ||
    { echo "FAIL no reference printer"; cat "$work/add.log"; exit 1; }

# printers_list: NAME|PRINTER-URI of every printer but the reference.
printers_list() {
    cat >"$work/printers.test" <<'T'
{ NAME "printers" OPERATION Get-Printers
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri system-uri $uri
  ATTR keyword requested-attributes printer-name,printer-uri-supported
  STATUS successful-ok
  DISPLAY printer-name
  DISPLAY printer-uri-supported }
T
    ipptool -c "ipp://localhost:$port/ipp/system" "$work/printers.test" | tail -n +2 |
        tr -d '"' | tr ',' '|' | grep -v '^ref|'
}
# record NAME: the printer's line in PAPPL's state file (PAPPL 1.3.1 reports no
# printer's driver or device URI over IPP), once the server has saved it.
record() {
    local state=/var/lib/obrenta-printer-app/state line=""
    for _ in $(seq 50); do
        line=$(grep -F "name=\"$1\"" "$state" 2>/dev/null) && break
        sleep 0.1
    done
    echo "$line"
}

"$app" autoadd >"$work/autoadd.log" 2>&1
check "autoadd exits 0" test $? -eq 0
list=$(printers_list)
echo "     printers: $list"
check "one printer added (got $(grep -c . <<<"$list"))" test "$(grep -c . <<<"$list")" -eq 1
IFS='|' read -r name printer_uri <<<"$list"
check "it is named after the 790 (got $name)" \
    test "$name" = "OBRENTA 790 (Network Printer obrenta790-office)"
rec=$(record "$name")
echo "     record: $rec"
check "its device ID is the one the agent serves" grep -qF "did=\"$ppd_id\"" <<<"$rec"
check "its device is the 790's, found by SNMP" grep -qF 'uri="snmp://obrenta790-office"' <<<"$rec"
check "no printer for another make" bash -c "! grep -q other-make <<<'$list'"
check "no printer for another model" bash -c "! grep -q other-model <<<'$list'"

"$app" autoadd >>"$work/autoadd.log" 2>&1
check "autoadd again exits 0" test $? -eq 0
check "autoadd again adds nothing" test "$(printers_list)" = "$list"

# PAPPL keeps the driver "auto" (the record above) and asks the auto-add callback
# again whenever it sets the printer up: after a restart too.
restart() {
    stop_pid "$server_pid"
    start_server "$app" $port -o log-file="$work/server.log" -o log-level=debug
}
model() {  # model PRINTER-URI: printer-make-and-model and booklet-supported (the driver's own)
    cat >"$work/model.test" <<'T'
{ NAME "model" OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes printer-make-and-model,booklet-supported
  STATUS successful-ok
  DISPLAY printer-make-and-model
  DISPLAY booklet-supported }
T
    ipptool -c "$1" "$work/model.test" | sed -n 2p | tr -d '"'
}
got=$(model "$printer_uri")
check "it has the 790's driver (got $got)" test "$got" = "OBRENTA 790,none,left,right"
restart
check "after a restart the printer is there" test "$(printers_list)" = "$list"
got=$(model "$printer_uri")
check "after a restart it has the 790's driver (got $got)" test "$got" = "OBRENTA 790,none,left,right"

# A job to the new printer reaches the 790's print port as the same printer job the
# reference printer writes to its file.
submit() { submit_job "$1" eight application/postscript "$doc"; }  # submit PRINTER-URI: the new job's id
job_state() { ended_job_attr "$1" "$2" job-state; }  # job_state PRINTER-URI ID: once the job has ended
ref_uri=ipp://localhost:$port/ipp/print/ref
id=$(submit "$ref_uri")
check "the reference job $id completed" test "$(job_state "$ref_uri" "$id")" = completed
if [ -n "${printer_uri:-}" ]; then
    id=$(submit "$printer_uri")
    state=$(job_state "$printer_uri" "$id")
    check "the job $id to the added printer completed (got $state)" test "$state" = completed
    check "the 790 got the printer job" cmp -s "$work/p790/out.1" "$work/file-out/eight.prn"
    check "the printer job carries the filter's ticket" \
        grep -q -a '^@PJL ENTER LANGUAGE = POSTSCRIPT' "$work/p790/out.1"
fi
# A sysName with a newline would end the line PAPPL writes the printer's name on in
# its state file; PAPPL refuses its snmp:// URI, and autoadd says so.
printer pnewline 192.0.2.50 newline "$ppd_id" \
    "octet $(printf 'lobby\nDefaultPrinterID 7' | od -An -tx1 | tr -d '\n')"
"$app" autoadd >"$work/autoadd-newline.log" 2>&1
check "autoadd with a newline in a sysName exits 1" test $? -eq 1
check "it names the printer it could not add" grep -q "Unable to add 'OBRENTA 790 (Network Printer lobby" "$work/autoadd-newline.log"
check "no printer for it" bash -c "! grep -q lobby <<<'$(printers_list)'"
check "no line of the state file comes from the sysName" \
    bash -c "! grep -q '^DefaultPrinterID 7' /var/lib/obrenta-printer-app/state"
check "the other printers got nothing" bash -c "! ls '$work'/pmake/out.[0-9] '$work'/pmodel/out.[0-9] 2>/dev/null"

if [ "$failures" -ne 0 ]; then
    echo "--- autoadd"; cat "$work/autoadd.log"
    echo "--- server log"; grep -v '^D' "$work/server.log" | tail -n 40
    [ -n "${KEEP_WORK:-}" ] && cp /var/lib/obrenta-printer-app/state "$work/"
    exit 1
fi
echo "all passed"
