#!/bin/bash
# A long PDF through the printer application: pdftops converts it in page ranges
# at once and the merged document prints every page, in order; page ranges and
# number-up still apply. A server inside a private network namespace (loopback
# only), a printer on a file: device, jobs sent with ipptool.
#   printer_app_pdf_chunks.sh APP SOURCE_DIR
set -uo pipefail

if [ "${1:-}" != "--inside" ]; then
    [ $# -eq 2 ] || { echo "usage: $0 APP SOURCE_DIR" >&2; exit 2; }
    command -v ipptool >/dev/null || { echo "SKIP: no ipptool"; exit 77; }
    if [ "$(id -u)" = 0 ]; then
        unshare --net --mount -- true 2>/dev/null || { echo "SKIP: no unshare -n"; exit 77; }
        exec unshare --net --mount -- bash "$0" --inside "$@"
    fi
    unshare --user --map-root-user --net --mount -- true 2>/dev/null ||
        { echo "SKIP: needs root or user namespaces"; exit 77; }
    exec unshare --user --map-root-user --net --mount -- bash "$0" --inside "$@"
fi
shift
app=$1 src=$2

ip link set lo up
# PAPPL's sub-commands meet the server on /run/NAME.sock: keep it ours.
mount -t tmpfs tmpfs /run
# TLS credentials PAPPL makes on first use stay ours too.
[ -d /etc/cups/ssl ] && mount -t tmpfs tmpfs /etc/cups/ssl

work=$(mktemp -d /tmp/printerapp-test.XXXXXX)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

export OBRENTA_ROOT=$work/root
mkdir -p "$OBRENTA_ROOT/private/var/spool/cups/tmp" "$OBRENTA_ROOT/Library/Printers/OBRENTA/790/Plist" \
         "$work/out" "$work/docs"
cp "$src/examples/FilterCustomize.plist" "$OBRENTA_ROOT/Library/Printers/OBRENTA/790/Plist/"

# 120 pages in six fonts, twenty pages each, some of them embedded: each range of
# pages defines fonts of its own. Page N shows "(Page N)".
docs=$work/docs
{
    echo '%!PS-Adobe-3.0'
    echo '%%Pages: 120'
    echo '%%EndComments'
    fonts=(Times-Roman Palatino-Roman Helvetica Bookman-Light Courier NewCenturySchlbk-Roman)
    for p in $(seq 120); do
        echo "%%Page: $p $p"
        echo "/${fonts[$(((p - 1) / 20))]} findfont 30 scalefont setfont 72 700 moveto (Page $p) show showpage"
    done
    echo '%%EOF'
} >"$docs/long.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$docs/long.pdf" "$docs/long.ps"

port=8633
"$app" server -o state-directory="$work/state" -o spool-directory="$work/spool" \
    -o log-file="$work/server.log" -o log-level=debug -o server-port=$port \
    -o listen-hostname=localhost -o auth-service=none &
server_pid=$!
for _ in $(seq 100); do
    [ -S /run/obrenta-printer-app.sock ] && (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
    sleep 0.1
done
check "a printer is added with the driver" "$app" add -d p1 -v "file://$work/out" -m obrenta_790

uri=ipp://localhost:$port/ipp/print/p1

# submit NAME FORMAT FILE [ATTR LINES...]: prints the new job's id.
submit() {
    local name=$1 format=$2 file=$3; shift 3
    local t=$work/submit-$name.test
    {
        echo "{ NAME \"print $name\" OPERATION Print-Job"
        echo "  GROUP operation-attributes-tag"
        echo "  ATTR charset attributes-charset utf-8"
        echo "  ATTR naturalLanguage attributes-natural-language en"
        echo "  ATTR uri printer-uri \$uri"
        echo "  ATTR name requesting-user-name tester"
        echo "  ATTR name job-name $name"
        echo "  ATTR mimeMediaType document-format $format"
        [ $# -gt 0 ] && echo "  GROUP job-attributes-tag"
        for line in "$@"; do echo "  ATTR $line"; done
        echo "  FILE $file"
        echo "  STATUS successful-ok"
        echo "  DISPLAY job-id }"
    } >"$t"
    ipptool -c "$uri" "$t" | tee -a "$work/ipptool.log" | sed -n '2p'
}

# job_attr ID NAME: the value of one job attribute, once the job has ended.
job_attr() {
    local id=$1 name=$2
    [ -n "$id" ] || return 0
    query() {
        cat >"$work/get-$1.test" <<T
{ NAME "job" OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR integer job-id $id
  ATTR name requesting-user-name tester
  STATUS successful-ok
  DISPLAY $1 }
T
        ipptool -c "$uri" "$work/get-$1.test" 2>>"$work/ipptool.log" | tee -a "$work/ipptool.log" | sed -n 2p
    }
    local state
    for _ in $(seq 300); do
        state=$(query job-state)
        case $state in completed|aborted|canceled) break ;; esac
        sleep 0.1
    done
    query "$name"
}

pages() {  # pages FILE: its %%Page comments, 0 when there is no such file
    [ -f "$1" ] || { echo 0; return; }
    grep -ac '^%%Page:' "$1" || true
}
has_line() { grep -aqx -- "$2" "$1"; }

# shown FILE: the page numbers the printer job shows, in the order it shows them.
shown() { grep -ao '(Page [0-9]*)' "$1" | tr -dc '0-9\n'; }

# name|pages placed|sides printed|the pages shown|attributes
while IFS='|' read -r name want sides seq_args attrs; do
    [ -n "$name" ] || continue
    IFS=';' read -r -a extra <<<"$attrs"
    id=$(submit "$name" application/pdf "$docs/long.pdf" "${extra[@]}")
    state=$(job_attr "$id" job-state)
    check "$name: job $id completed (got $state)" test "$state" = completed
    check "$name: $want pages placed (got $(pages "$work/out/$name.prn"))" \
        test "$(pages "$work/out/$name.prn")" = "$want"
    # shellcheck disable=SC2086
    check "$name: shows pages $seq_args in order" \
        test "$(shown "$work/out/$name.prn")" = "$(seq $seq_args)"
    check "$name: impressions $sides" test "$(job_attr "$id" job-impressions-completed)" = "$sides"
done <<'TABLE'
long|120|120|1 120|
long-range|31|31|15 45|rangeOfInteger page-ranges 15-45
long-2up|120|60|1 120|integer number-up 2
TABLE
check "the jobs converted in chunks" test "$(grep -c 'PDF converted in [0-9]* chunks' "$work/server.log")" = 3
check "no job fell back to one piece" test "$(grep -c 'PDF converted in one piece' "$work/server.log")" = 0
check "no chunk file is left in the spool" test -z "$(find "$work/spool" -name 'obrenta-chunk-*')"

if [ "$failures" -ne 0 ]; then
    echo "--- ipptool"; head -n 40 "$work/ipptool.log"
    echo "--- server log"; grep -i 'chunk\|piece\|convert' "$work/server.log" | head -n 40
    exit 1
fi
echo "all passed"
