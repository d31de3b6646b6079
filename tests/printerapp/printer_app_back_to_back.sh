#!/bin/bash
# Jobs sent back to back to one printer: every job prints once, whole, into its own
# printer job, and none is aborted. The server runs inside private network and mount
# namespaces (loopback only, a private /run); the printer's device is a file: folder,
# where each job becomes JOB-NAME.prn.
#   printer_app_back_to_back.sh APP SOURCE_DIR [JOBS]
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [ "${1:-}" != "--inside" ]; then
    [ $# -ge 2 ] || usage "APP SOURCE_DIR [JOBS]"
    need_tools ipptool
    enter_namespaces "$0" "$@"
fi
shift
app=$1 src=$2 jobs=${3:-60}

isolate /run
private_tls existing
make_work b2b PRINTERAPP_KEEP
# A server wedged by jobs run side by side does not end on SIGTERM.
cleanup() {
    stop_pid "$server_pid" 5
    remove_work
}
filter_root "$src"
mkdir -p "$work/out" "$work/docs"

# Eight pages as PostScript and as PDF, and one page of PWG raster (which PAPPL
# prints from the request itself, while the others wait in its spool).
docs=$work/docs
cp "$src/examples/sample-8pages.ps" "$docs/eight.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$docs/eight.pdf" "$docs/eight.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -sPAPERSIZE=a4 -r150 -o "$docs/one.pwg" \
   -c "/Helvetica findfont 40 scalefont setfont 100 400 moveto (one raster page) show showpage"

port=8661
start_server "$app" $port -o state-directory="$work/state" -o spool-directory="$work/spool" \
    -o log-file="$work/server.log" -o log-level=debug -o listen-hostname=localhost -o auth-service=none
"$app" add -d p1 -v "file://$work/out" -m obrenta_790 || { echo "FAIL: no printer added"; exit 1; }
uri=ipp://localhost:$port/ipp/print/p1

# The jobs, from two clients at once, each sending one request after the other as a
# client that does not wait for a job to end does; a raster job the printer is too
# busy for is sent again, as clients do on server-error-busy.
# clang-format off
kinds=(
  # format                 file       pages
  "application/postscript  eight.ps   8"
  "application/pdf         eight.pdf  8"
  "application/postscript  eight.ps   8"
  "application/pdf         eight.pdf  8"
  "image/pwg-raster        one.pwg    1"
)
# clang-format on
declare -A want_pages
for i in $(seq "$jobs"); do
    read -r format file pages <<<"${kinds[$((i % ${#kinds[@]}))]}"
    want_pages[j$i]=$pages
    cat >"$work/j$i.test" <<T
{ NAME "j$i" OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR name requesting-user-name tester
  ATTR name job-name j$i
  ATTR mimeMediaType document-format $format
  FILE $docs/$file
  DELAY "0,0.2"
  STATUS successful-ok
  STATUS server-error-busy REPEAT-MATCH
  REPEAT-LIMIT 100 }
T
done
client() {  # client FIRST: every other job from FIRST on
    for ((i = $1; i <= jobs; i += 2)); do
        timeout 60 ipptool -q "$uri" "$work/j$i.test" || echo "FAIL: job j$i was not taken"
    done
}
client 1 &
first=$!
client 2
wait "$first"

cat >"$work/jobs.test" <<'T'
{ NAME "jobs" OPERATION Get-Jobs
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword which-jobs $which
  ATTR keyword requested-attributes job-id,job-name,job-state,time-at-processing
  STATUS successful-ok
  DISPLAY job-id
  DISPLAY job-name
  DISPLAY job-state
  DISPLAY time-at-processing }
T
for _ in $(seq 600); do
    [ "$(timeout 10 ipptool -c -d which=not-completed "$uri" "$work/jobs.test" | wc -l)" -le 1 ] && break
    sleep 0.1
done
timeout 10 ipptool -c -d which=all "$uri" "$work/jobs.test" | tail -n +2 >"$work/jobs.csv"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
echo "jobs by state: $(cut -d, -f3 "$work/jobs.csv" | sort | uniq -c | tr -s ' \n' ' ')"
# A raster job refused as busy ends aborted before it started (no time-at-processing);
# any job that started and then aborted is a fault.
while IFS=, read -r id name state started; do
    [ "$state" = aborted ] && [ "$started" != no-value ] && fail "job $id ($name) aborted after it started"
done <"$work/jobs.csv"
for i in $(seq "$jobs"); do
    name=j$i prn=$work/out/j$i.prn
    done_count=$(awk -F, -v n="$name" '$2 == n && $3 == "completed"' "$work/jobs.csv" | wc -l)
    [ "$done_count" -eq 1 ] || fail "$name completed $done_count times (want 1)"
    [ -f "$prn" ] || { fail "$name: no printer job"; continue; }
    # Whole and alone: one PJL job around its own pages, closed at the very end.
    pages=$(grep -ac '^%%Page:' "$prn")
    starts=$(grep -ac '^.%-12345X@PJL JOB' "$prn")
    ends=$(grep -ac '@PJL EOJ' "$prn")
    [ "$pages" -eq "${want_pages[$name]}" ] || fail "$name has $pages pages (want ${want_pages[$name]})"
    # shellcheck disable=SC2015  # either count off is the fault
    [ "$starts" -eq 1 ] && [ "$ends" -eq 1 ] || fail "$name holds $starts job starts and $ends ends"
    tail -c 64 "$prn" | grep -aq '@PJL EOJ' || fail "$name does not end with its job's end"
done
if grep -q 'The printer job could not be written' "$work/server.log"; then
    fail "the server could not write $(grep -c 'The printer job could not be written' "$work/server.log") jobs"
fi
if [ "$failures" -ne 0 ]; then
    grep -E '^E |Starting job' "$work/server.log" | head -n 20
    exit 1
fi
echo "ok: $jobs jobs, each printed once and whole"
