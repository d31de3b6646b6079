#!/bin/bash
# A CUPS 2.4 client of the printer application: a private, real cupsd and the
# application's server side by side inside private network and mount namespaces
# (loopback only; tmpfs over /run and /etc/cups/ssl), a queue made with
# `lpadmin -m everywhere` against the application, jobs sent with lp, and the printer
# jobs that reach the application's file: device checked as the filter's tests check
# them (ticket lines, sheets, the duplex and the layout asked for).
#   printer_app_cups_client.sh APP SOURCE_DIR
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [ "${1:-}" != "--inside" ]; then
    [ $# -eq 2 ] || usage "APP SOURCE_DIR"
    need_tools ipptool lp lpadmin gs
    [ -x /usr/sbin/cupsd ] || skip "no cupsd"
    getent passwd lp >/dev/null || skip "no user lp"
    need_root "(cupsd runs its filters as lp)"
    enter_namespaces "$0" "$@"
fi
shift
app=$1 src=$2

isolate /run
private_tls make

make_work cups PRINTERAPP_KEEP
# cupsd runs filters and the ipp backend as lp: its directory must be traversable.
chmod 0755 "$work"
export CUPSFX_BASE=$work
# shellcheck source-path=SCRIPTDIR source=../integration/cups-fixture.sh
. "$src/tests/integration/cups-fixture.sh"
cleanup() {
    cupsfx_stop >/dev/null 2>&1
    stop_started
    remove_work
}

filter_root "$src"
mkdir -p "$work/out" "$work/docs"

# The documents, readable by lp: eight numbered pages as PDF, and a text of four
# pages split by form feeds.
docs=$work/docs
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$docs/eight.pdf" "$src/examples/sample-8pages.ps"
for n in 1 2 3 4; do
    printf 'Page %d of a plain text\nwith a second line\n' "$n"
    [ "$n" -lt 4 ] && printf '\f'
done >"$docs/four.txt"
chmod -R a+rX "$docs"

port=8651
start_server "$app" $port -o state-directory="$work/state" -o spool-directory="$work/spool" \
    -o log-file="$work/server.log" -o log-level=debug -o listen-hostname=localhost -o auth-service=none
check "the application's printer is added" "$app" add -d p1 -v "file://$work/out" -m obrenta_790

cupsfx_start >/dev/null || { echo "FAIL: cupsd did not start"; exit 1; }
lpadmin_out=$(lpadmin -h "$CUPSFX_SOCK" -p Q -E -v "ipp://localhost:$port/ipp/print/p1" -m everywhere 2>&1)
check "lpadmin -m everywhere makes queue Q ($lpadmin_out)" bash -c "lpstat -h '$CUPSFX_SOCK' -v Q >/dev/null"
ppd=$CUPSFX_PPDDIR/Q.ppd
check "the queue's PPD is the one CUPS makes for IPP Everywhere" grep -q '^\*NickName: ".* - IPP Everywhere"' "$ppd"
check "the queue sends PDF to the application as PDF" \
    grep -qF '*cupsFilter2: "application/vnd.cups-pdf application/pdf' "$ppd"

lacks() { ! grep -aqF -- "$2" "$1"; }
# ticket_has FILE LINE: LINE is one of the job ticket's lines, before the language
# switch (the first line starts after the UEL).
ticket_has() { sed -n '1,/^@PJL ENTER LANGUAGE/p' "$1" | sed 's/^\x1b%-12345X//' | grep -aqx -- "$2"; }

# submit_check NAME FILE SHEETS LINE ABSENT [LP OPTIONS...]: prints one job with lp
# through queue Q and checks the printer job the application's device got: NAME is
# the title lp sends (the device's file is NAME.prn), SHEETS the pages it holds, LINE a
# line it holds, ABSENT one it must not hold (or -).
submit_check() {
    local name=$1 file=$2 want=$3 line=$4 absent=$5; shift 5
    local out=$work/out/$name.prn id state rc
    id=$(cupsfx_lp -d Q -t "$name" "$@" "$docs/$file")
    state=$(cupsfx_wait_job "$id" 120); rc=$?
    check "$name: CUPS job $id completed ($state)" test "$rc" = 0
    check "$name: the device got a printer job" test -s "$out"
    check "$name: $want pages (got $(pages "$out"))" test "$(pages "$out")" = "$want"
    check "$name: the ticket starts a PJL job" ticket_has "$out" "@PJL JOB"
    check "$name: the ticket enters PostScript" ticket_has "$out" "@PJL ENTER LANGUAGE = POSTSCRIPT"
    check "$name: ends the PJL job" bash -c "tail -c 40 '$out' | grep -aq '@PJL EOJ'"
    check "$name: holds '$line'" grep -aqF -- "$line" "$out"
    [ "$absent" = - ] || check "$name: does not hold '$absent'" lacks "$out" "$absent"
}

# 1. Standard options. CUPS applies number-up and page-ranges itself (pdftopdf) and
# sends the application the pages as laid out, with sides as a job attribute: each
# must take effect once, not twice. CUPS counts page ranges in the sides number-up
# makes (two sides of two pages each for 2-up and 1-2).
while IFS='|' read -r name file want line absent opts; do
    [ -n "$name" ] || continue
    read -r -a extra <<<"$opts"
    submit_check "$name" "$file" "$want" "$line" "$absent" "${extra[@]}"
done <<'TABLE'
pdf|eight.pdf|8|%%Pages: 8|<</Duplex true|
pdf-duplex|eight.pdf|8|<</Duplex true /Tumble false>>|/Tumble true|-o sides=two-sided-long-edge
pdf-2up|eight.pdf|4|%%Pages: 4|<</Duplex true|-o number-up=2
pdf-range|eight.pdf|2|%%Pages: 2|<</Duplex true|-o page-ranges=1-2
pdf-all|eight.pdf|2|<</Duplex true /Tumble false>>|/Tumble true|-o sides=two-sided-long-edge -o number-up=2 -o page-ranges=1-2
text|four.txt|4|%%Pages: 4|<</Duplex true|
text-duplex-2up|four.txt|2|<</Duplex true /Tumble false>>|/Tumble true|-o sides=two-sided-long-edge -o number-up=2
text-range|four.txt|2|%%Pages: 2|<</Duplex true|-o page-ranges=1-2
TABLE

# 2. CUPS's ipp backend sends a queue made with -m everywhere only the attributes of
# its PPD (media, sides, colour, quality, collation): the vendor attributes reach CUPS
# jobs as the printer's defaults, which the driver applies to a job that omits them.
cat >"$work/defaults.test" <<'T'
{ NAME "vendor defaults" OPERATION Set-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  GROUP printer-attributes-tag
  ATTR keyword booklet-default left
  ATTR keyword output-method-default hold
  STATUS successful-ok }
T
check "the printer takes vendor defaults" ipptool -q "ipp://localhost:$port/ipp/print/p1" "$work/defaults.test"
submit_check pdf-defaults eight.pdf 4 "<</Duplex true /Tumble true>>" - 
check "pdf-defaults: the printer holds the job" ticket_has "$work/out/pdf-defaults.prn" "@PJL SET HOLD=ON"
check "pdf-defaults: under the CUPS user's name" ticket_has "$work/out/pdf-defaults.prn" '@PJL SET HOLDKEY="root"'

if [ "$failures" -ne 0 ]; then
    echo "--- lpadmin: $lpadmin_out"
    echo "--- cupsd log (errors)"; grep -E '^[EW]' "$CUPSFX_LOG" | tail -n 30
    echo "--- server log (jobs)"; grep -v '^D' "$work/server.log" | grep -i 'job' | tail -n 40
    exit 1
fi
