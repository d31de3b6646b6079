#!/bin/bash
# A long PDF through the printer application: pdftops converts it in page ranges
# at once and the merged document prints every page, in order; page ranges and
# number-up still apply. A server inside a private network namespace (loopback
# only), a printer on a file: device, jobs sent with ipptool.
#   printer_app_pdf_chunks.sh APP SOURCE_DIR
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [ "${1:-}" != "--inside" ]; then
    [ $# -eq 2 ] || usage "APP SOURCE_DIR"
    need_tools ipptool
    enter_namespaces "$0" "$@"
fi
shift
app=$1 src=$2

isolate /run
private_tls existing
make_work test
filter_root "$src"
mkdir -p "$work/out" "$work/docs"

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
start_server "$app" $port -o state-directory="$work/state" -o spool-directory="$work/spool" \
    -o log-file="$work/server.log" -o log-level=debug -o listen-hostname=localhost -o auth-service=none
check "a printer is added with the driver" "$app" add -d p1 -v "file://$work/out" -m obrenta_790

uri=ipp://localhost:$port/ipp/print/p1

submit() { submit_job "$uri" "$@"; }  # submit NAME FORMAT FILE [ATTRIBUTE...]: the new job's id
job_attr() { ended_job_attr "$uri" "$@"; }  # job_attr ID ATTRIBUTE: once the job has ended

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
