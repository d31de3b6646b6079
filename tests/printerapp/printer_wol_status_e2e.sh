#!/bin/bash
# The network printer end to end, inside a private network namespace (loopback only,
# the limited broadcast routed to it) with a private /run: printers on
# obrenta-socket:// devices woken by Wake-on-LAN (fake printers that listen on
# 127.0.0.1 and record the magic packets on UDP port 9), and a printer whose status
# and supplies come from a real snmpd serving the HOST-RESOURCES and Printer MIB
# objects through a pass script.
#   printer_wol_status_e2e.sh APP SNMPD SOURCE_DIR
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [ "${1:-}" != "--inside" ]; then
    [ $# -eq 3 ] || usage "APP SNMPD SOURCE_DIR"
    need_tools ipptool curl
    enter_namespaces "$0" "$@"
fi
shift
app=$1 snmpd=$2 src=$3

isolate /run
ip route add broadcast 255.255.255.255 dev lo

make_work wol KEEP_WORK
filter_root "$src"
mkdir -p "$work/file-out"
# The SNMP library keeps its configuration and persistent files here, not in $HOME.
export SNMPCONFPATH=$work/snmp-conf SNMP_PERSISTENT_DIR=$work/snmp-persist
mkdir -p "$SNMPCONFPATH" "$SNMP_PERSISTENT_DIR"
echo "mibs :" >"$SNMPCONFPATH/snmp.conf"
doc=$src/examples/sample-8pages.ps

# fake NAME PORT MODE [MAC]: a printer on 127.0.0.1:PORT (see fake_printer.py).
fake() {
    local name=$1 port=$2 mode=$3 mac=${4:-}
    rm -f "$work/$name.events.ready"
    python3 "$src/tests/printerapp/fake_printer.py" "$port" "$work/$name.out" "$work/$name.events" \
        "$mode" ${mac:+"$mac"} &
    pids+=($!)
    eval "${name}_pid=$!"
    for _ in $(seq 100); do [ -e "$work/$name.events.ready" ] && break; sleep 0.05; done
}
stop_fake() {  # stop_fake NAME
    local var=${1}_pid
    kill "${!var}" 2>/dev/null; wait "${!var}" 2>/dev/null
}

# --- The SNMP agent: the status objects of one printer, read from a table file ----
cp "$src/tests/net/snmp_table_pass.py" "$work/pass.py"
# table ERROR_STATE_HEX TONER_LEVEL TRAY1_LEVEL: the agent's objects.
table() {
    cat >"$work/table.new" <<T
.1.3.6.1.2.1.25.3.5.1.1.1 integer 3
.1.3.6.1.2.1.25.3.5.1.2.1 octet $1
.1.3.6.1.2.1.43.8.2.1.9.1.1 integer 250
.1.3.6.1.2.1.43.8.2.1.10.1.1 integer $3
.1.3.6.1.2.1.43.8.2.1.13.1.1 string Tray1
.1.3.6.1.2.1.43.11.1.1.4.1.1 integer 3
.1.3.6.1.2.1.43.11.1.1.4.1.2 integer 3
.1.3.6.1.2.1.43.11.1.1.5.1.1 integer 3
.1.3.6.1.2.1.43.11.1.1.5.1.2 integer 9
.1.3.6.1.2.1.43.11.1.1.6.1.1 string Black Toner
.1.3.6.1.2.1.43.11.1.1.6.1.2 octet 44 72 75 6D 00 55 6E 69 74
.1.3.6.1.2.1.43.11.1.1.8.1.1 integer 100
.1.3.6.1.2.1.43.11.1.1.8.1.2 integer 1000
.1.3.6.1.2.1.43.11.1.1.9.1.1 integer $2
.1.3.6.1.2.1.43.11.1.1.9.1.2 integer 600
T
    mv "$work/table.new" "$work/table.txt"
}
table "08 00" 5 0   # door open, toner at 5 %, tray 1 empty
pass="/usr/bin/python3 $work/pass.py $work/table.txt"
cat >"$work/snmpd.conf" <<C
agentAddress udp:127.0.0.1:161
rocommunity public 127.0.0.1
pass .1.3.6.1.2.1.25.3.5 $pass
pass .1.3.6.1.2.1.43 $pass
[snmp] persistentDir $SNMP_PERSISTENT_DIR
C
# The agent's own host-resources modules would answer for the printer table.
MIBS='' "$snmpd" -f -Lo -C -I -hr_print,hr_device -c "$work/snmpd.conf" >"$work/snmpd.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    snmpget -v2c -c public -t 0.2 -r 0 127.0.0.1 .1.3.6.1.2.1.25.3.5.1.1.1 >/dev/null 2>&1 && break
    sleep 0.1
done

# --- The server ------------------------------------------------------------------
port=8632
start_server "$app" $port -o state-directory="$work/state" -o spool-directory="$work/spool" \
    -o log-file="$work/server.log" -o log-level=debug -o listen-hostname=localhost

mac=00:1a:2b:3c:4d:5e
packet="ffffffffffff$(printf '001a2b3c4d5e%.0s' $(seq 16))000000000000"

add() { "$app" add -d "$1" -v "$2" -m obrenta_790 >>"$work/add.log" 2>&1; }
check "a file: printer for the expected bytes" add ref "file://$work/file-out"
check "a printer that is awake" add awake "obrenta-socket://127.0.0.1:19101/?mac=$mac&wait=20"
check "a printer that sleeps until woken" add sleeps "obrenta-socket://127.0.0.1:19102/?mac=$mac&wait=20"
check "a printer switched on late" add late "obrenta-socket://127.0.0.1:19103/?mac=$mac&wait=20"
check "a printer that stays off" add off "obrenta-socket://127.0.0.1:19104/?mac=$mac&wait=3"
check "a printer off while its job is cancelled" add cancel1 "obrenta-socket://127.0.0.1:19108/?mac=$mac&wait=60"
check "a printer off while its job is cancelled, a job queued" add cancel2 "obrenta-socket://127.0.0.1:19109/?mac=$mac&wait=60"
check "a printer that comes back for the second job" add queue "obrenta-socket://127.0.0.1:19110/?mac=$mac&wait=5"
check "a printer on the plain socket scheme" add status "socket://127.0.0.1:19105"
check "a printer whose agent does not answer" add silent "socket://127.0.0.2:19106"
check "a misspelt hardware address is refused" \
    bash -c "! \"$app\" add -d typo -v 'obrenta-socket://127.0.0.1:19107/?mac=00:1a:2b:3c:4d' -m obrenta_790 >/dev/null 2>&1"

# submit PRINTER: prints the new job's id.
submit() { submit_job "ipp://localhost:$port/ipp/print/$1" eight application/postscript "$doc"; }
# job_op OPERATION PRINTER ID [DISPLAY]: a job operation as the job's owner.
job_op() { job_request "$1" "ipp://localhost:$port/ipp/print/$2" "$3" ${4:+"$4"}; }
# job_state PRINTER ID [SECONDS]: the job's state once it has ended, or as it is when
# SECONDS (default 60) have passed.
job_state() { ended_job_attr "ipp://localhost:$port/ipp/print/$1" "$2" job-state "${3:-60}"; }
first_event() { grep -m1 -E "$2" "$work/$1.events" 2>/dev/null | cut -d' ' -f1-2; }
line_of() { grep -n -m1 -E "$2" "$work/$1.events" 2>/dev/null | cut -d: -f1; }

id=$(submit ref)
check "the reference job $id completed" test "$(job_state ref "$id")" = completed
ref=$work/file-out/eight.prn

# 1. Awake: the packet goes out when the device opens, before the connection, and
# the job arrives whole.
fake awake 19101 awake "$mac"
id=$(submit awake)
check "awake: job $id completed" test "$(job_state awake "$id")" = completed
check "awake: the magic packet's bytes" test "$(first_event awake '^wol' | cut -d' ' -f2)" = "$packet"
check "awake: the packet came before the connection" \
    test "$(line_of awake '^wol')" -lt "$(line_of awake '^connect 1')"
check "awake: the printer got the whole job" cmp -s "$work/awake.out.1" "$ref"

# 2. Asleep until its magic packet: it prints only because the packet came first.
fake sleeps 19102 wake-on-lan "$mac"
id=$(submit sleeps)
check "asleep: job $id completed" test "$(job_state sleeps "$id")" = completed
check "asleep: the printer got the whole job" cmp -s "$work/sleeps.out.1" "$ref"

# 3. Off, then on after 4 s, within the 20 s wait: the job waits and prints.
fake late 19103 after=4 "$mac"
id=$(submit late)
check "late: job $id completed" test "$(job_state late "$id")" = completed
check "late: the printer got the whole job" cmp -s "$work/late.out.1" "$ref"

# 4. Off beyond the 3 s wait: the job is aborted with nothing sent; once the
# printer is back, the next job prints whole.
fake off 19104 off "$mac"
id=$(submit off)
state=$(job_state off "$id")
check "off: job $id aborted (got $state)" test "$state" = aborted
check "off: the printer was woken" test -n "$(first_event off '^wol')"
stop_fake off
check "off: nothing reached the printer" test ! -e "$work/off.out.1"
done_pages=$(job_op Get-Job-Attributes off "$id" job-impressions-completed | sed -n 2p)
check "off: job $id printed no impressions (got $done_pages)" test "$done_pages" = 0
fake off 19104 awake "$mac"
id=$(submit off)
check "off, back on: job $id completed" test "$(job_state off "$id")" = completed
check "off, back on: the printer got one whole job" cmp -s "$work/off.out.1" "$ref"

# 5. A job cancelled while it waits for a printer that is off (wait 60 s): it ends
# canceled long before its wait would have, and sends nothing once the printer is
# back, neither on its own (the device closes) nor into the job queued behind it
# (the device stays open for that job, which prints whole on a connection of its own).
#   cancel_case PRINTER PORT QUEUED(0|1)
cancel_case() {
    local name=$1 port_=$2 queued=$3 first second="" state
    fake "$name" "$port_" off "$mac"
    first=$(submit "$name")
    [ "$queued" = 1 ] && second=$(submit "$name")
    for _ in $(seq 100); do
        [ "$(job_op Get-Job-Attributes "$name" "$first" job-state | sed -n 2p)" = processing ] && break
        sleep 0.1
    done
    sleep 2  # into the wait: the document converts in a fraction of that
    check "$name: the cancel of job $first is accepted" job_op Cancel-Job "$name" "$first"
    state=$(job_state "$name" "$first" 30)
    check "$name: job $first canceled within its wait (got $state)" test "$state" = canceled
    stop_fake "$name"
    fake "$name" "$port_" awake "$mac"
    if [ -n "$second" ]; then
        state=$(job_state "$name" "$second")
        check "$name: the queued job $second completed (got $state)" test "$state" = completed
        check "$name: the printer got the queued job alone, whole" cmp -s "$work/$name.out.1" "$ref"
        check "$name: on one connection" test ! -e "$work/$name.out.2"
    else
        sleep 3  # a wait that went on would connect within a second
        check "$name: the printer back on gets no connection" \
            bash -c "! grep -q '^connect' '$work/$name.events'"
    fi
    stop_fake "$name"
}
cancel_case cancel1 19108 0
cancel_case cancel2 19109 1

# 6. Two jobs queued for a printer that stays off past the first one's 5 s wait: the
# first is aborted; the second waits again (PAPPL keeps the device open between
# them) and prints once the printer is back within its own wait.
fake queue 19110 off "$mac"
id1=$(submit queue)
id2=$(submit queue)
state=$(job_state queue "$id1")
check "queue: job $id1 aborted (got $state)" test "$state" = aborted
stop_fake queue
fake queue 19110 awake "$mac"
state=$(job_state queue "$id2")
check "queue: job $id2 waited and completed (got $state)" test "$state" = completed
check "queue: the printer got the second job whole" cmp -s "$work/queue.out.1" "$ref"
stop_fake queue

# 7. The printer's web page shows its hardware address; its home page links to it.
page=$(curl -s "http://localhost:$port/awake/wake-on-lan")
check "the Wake-on-LAN page shows the hardware address" grep -q "00:1A:2B:3C:4D:5E" <<<"$page"
check "the Wake-on-LAN page shows the wait" grep -q "20 s" <<<"$page"
check "the printer's home page links to it" \
    grep -q 'href="/awake/wake-on-lan"' <<<"$(curl -s "http://localhost:$port/awake/")"
check "the server still runs after the pages" kill -0 "$server_pid"

# 8. Status and supplies from the agent.
attrs() {  # attrs PRINTER: printer-state-reasons, printer-supply, printer-supply-description
    cat >"$work/attrs.test" <<'T'
{ NAME "status" OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes printer-state-reasons,printer-supply,printer-supply-description
  STATUS successful-ok
  DISPLAY printer-state-reasons
  DISPLAY printer-supply
  DISPLAY printer-supply-description }
T
    ipptool -c "ipp://localhost:$port/ipp/print/$1" "$work/attrs.test" | sed -n 2p
}
got=$(attrs status)
echo "     status: $got"
for want in cover-open toner-low media-empty "type=toner;" "level=5;" "type=opc;" "level=60;" \
            "Black Toner" "Drum Unit"; do
    check "status shows '$want'" grep -qF -- "$want" <<<"$got"
done
check "status: no offline while the agent answers" bash -c "! grep -q offline <<<'$got'"
# The agent's answer changes: the door closes, the toner runs out, paper is loaded.
table "00 00" 0 200
sleep 2.2  # PAPPL asks again only when its last answer is older than a second
got=$(attrs status)
echo "     status: $got"
check "status follows: toner-empty" grep -q toner-empty <<<"$got"
check "status follows: cover-open cleared" bash -c "! grep -q cover-open <<<'$got'"
check "status follows: media-empty cleared" bash -c "! grep -q media-empty <<<'$got'"
check "status follows: toner-low cleared" bash -c "! grep -q toner-low <<<'$got'"
got=$(attrs silent)
echo "     silent: $got"
check "a printer whose agent does not answer is offline" grep -q offline <<<"$got"
got=$(attrs ref)
check "a file: printer is not asked" bash -c "! grep -q offline <<<'$got'"

if [ "$failures" -ne 0 ]; then
    for f in "$work"/*.events; do echo "--- $f"; cut -c1-40 "$f"; done
    echo "--- add"; grep -v -i "leak\|suppress\|count\|^---\|cupsAddOption\|^$" "$work/add.log"
    echo "--- server log"; grep -v '^D' "$work/server.log" | tail -n 40
    exit 1
fi
