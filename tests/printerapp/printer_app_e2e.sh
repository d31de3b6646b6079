#!/bin/bash
# The printer application end to end: a server started inside a private network
# namespace (loopback only) with a private /run for its control socket, a printer on
# a file: device, jobs sent with ipptool, and the printer jobs it writes checked.
#   printer_app_e2e.sh APP FILTER SOURCE_DIR
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [ "${1:-}" != "--inside" ]; then
    [ $# -eq 3 ] || usage "APP FILTER SOURCE_DIR"
    need_tools ipptool
    enter_namespaces "$0" "$@"
fi
shift
app=$1 filter=$2 src=$3

isolate /run
private_tls existing
make_work test
filter_root "$src"
mkdir -p "$work/out" "$work/docs"

# The documents: eight numbered pages as PostScript and PDF, a picture, a text, and
# a PDF that is not one.
docs=$work/docs
cp "$src/examples/sample-8pages.ps" "$docs/eight.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$docs/eight.pdf" "$docs/eight.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeg -g300x200 -o "$docs/picture.jpg" \
   -c "0.5 setgray 0 0 300 200 rectfill showpage"
printf 'First line of a text\nSecond line\n' >"$docs/note.txt"
# Four pages, page k filled with the grey (k - 1) / 4: a rendered sheet shows which
# page lies in which cell (cells_of.py).
{
    echo '%!PS-Adobe-3.0'; echo '%%Pages: 4'; echo '%%EndComments'
    for k in 1 2 3 4; do
        echo "%%Page: $k $k"
        echo "$k 1 sub 4 div setgray 0 0 595 842 rectfill showpage"
    done
    echo '%%EOF'
} >"$docs/four.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$docs/four.pdf" "$docs/four.ps"
{ printf '%%PDF-1.4\n'; head -c 4000 /dev/urandom | base64; } >"$docs/broken.pdf"
# One long line of text, and a picture taller than wide: the ink on the sheet runs
# across it or along it (ink_extent.py), as the job's orientation laid it.
printf '%s\n' "$(printf 'X%.0s' $(seq 70))" >"$docs/line.txt"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeg -g100x400 -o "$docs/tall.jpg" \
   -c "0 setgray 0 0 100 400 rectfill showpage"

port=8631
start_server "$app" $port -o state-directory="$work/state" -o spool-directory="$work/spool" \
    -o log-file="$work/server.log" -o log-level=debug -o listen-hostname=localhost -o auth-service=none
check "the server answers" "$app" printers
check "a printer is added with the driver" "$app" add -d p1 -v "file://$work/out" -m obrenta_790

uri=ipp://localhost:$port/ipp/print/p1

submit() { submit_job "$uri" "$@"; }  # submit NAME FORMAT FILE [ATTRIBUTE...]: the new job's id
job_attr() { ended_job_attr "$uri" "$@"; }  # job_attr ID ATTRIBUTE: once the job has ended

sheets() {  # sheets FILE: the printed sides the filter ends itself
    [ -f "$1" ] || { echo 0; return; }
    grep -acx 'ESPshowpage' "$1" || true
}

# 1. PostScript: byte for byte what the filter gives for pstops' output of it.
id=$(submit ps application/postscript "$docs/eight.ps")
check "PostScript job $id completed" test "$(job_attr "$id" job-state)" = completed
opts="PageSize=A4 QXInputSlot=Auto MediaType=Plain Duplex=None"
PPD=$src/examples/790.ppd /usr/lib/cups/filter/pstops "$id" tester ps 1 "$opts" \
    <"$docs/eight.ps" 2>/dev/null | PPD=$src/examples/790.ppd "$filter" "$id" tester ps 1 "$opts" \
    >"$work/expected-ps.prn" 2>/dev/null
check "PostScript job is the filter's printer job" cmp "$work/out/ps.prn" "$work/expected-ps.prn"
check "PostScript job enters PostScript" has_line "$work/out/ps.prn" "@PJL ENTER LANGUAGE = POSTSCRIPT"
check "PostScript job counts 8 impressions" test "$(job_attr "$id" job-impressions-completed)" = 8

# 2. A table of documents and attributes: name, format, file, pages, a line the job holds.
while IFS='|' read -r name format file want line attrs; do
    [ -n "$name" ] || continue
    IFS=';' read -r -a extra <<<"$attrs"
    id=$(submit "$name" "$format" "$docs/$file" "${extra[@]}")
    state=$(job_attr "$id" job-state)
    check "$name: job $id completed (got $state)" test "$state" = completed
    check "$name: $want pages (got $(pages "$work/out/$name.prn"))" \
        test "$(pages "$work/out/$name.prn")" = "$want"
    check "$name: holds '$line'" grep -aqF -- "$line" "$work/out/$name.prn"
done <<'TABLE'
pdf|application/pdf|eight.pdf|8|@PJL ENTER LANGUAGE = POSTSCRIPT|
pdf-range|application/pdf|eight.pdf|3|@PJL ENTER LANGUAGE = POSTSCRIPT|rangeOfInteger page-ranges 2-4
pdf-2up|application/pdf|eight.pdf|8|413.7 1.1 translate 0.678 0.678 scale|integer number-up 2
pdf-booklet|application/pdf|eight.pdf|4|/Duplex true /Tumble true|keyword booklet left
pdf-poster|application/pdf|eight.pdf|16|@PJL ENTER LANGUAGE = POSTSCRIPT|keyword poster 1x2
pdf-duplex|application/pdf|eight.pdf|8|/Duplex true /Tumble false|keyword sides two-sided-long-edge
jpeg|image/jpeg|picture.jpg|1|@PJL ENTER LANGUAGE = POSTSCRIPT|
text|text/plain|note.txt|1|@PJL ENTER LANGUAGE = POSTSCRIPT|
TABLE

# 3. A document that cannot be converted aborts its job; the next job prints.
id=$(submit broken application/pdf "$docs/broken.pdf")
check "a corrupt PDF aborts job $id" test "$(job_attr "$id" job-state)" = aborted
check "a corrupt PDF writes no pages" test "$(pages "$work/out/broken.prn")" = 0
id=$(submit after-broken application/pdf "$docs/eight.pdf")
check "the job after it ($id) completes" test "$(job_attr "$id" job-state)" = completed
check "the job after it prints 8 pages" test "$(pages "$work/out/after-broken.prn")" = 8

# 4. Vendor values outside their supported lists are refused; vendor defaults of
# the printer apply to jobs that omit them, and a job's own value overrides them.
for bad in "keyword poster 5x5" "integer number-up 3" "keyword booklet top"; do
    name=bad-$(tr ' ' '-' <<<"$bad")
    id=$(submit "$name" application/pdf "$docs/eight.pdf" "$bad")
    check "'$bad' aborts job $id" test "$(job_attr "$id" job-state)" = aborted
    check "'$bad' prints nothing" test ! -s "$work/out/$name.prn"
done
cat >"$work/set.test" <<'T'
{ NAME "set default" OPERATION Set-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  GROUP printer-attributes-tag
  ATTR integer number-up-default 2
  STATUS successful-ok }
T
check "the printer takes number-up-default 2" ipptool -q "$uri" "$work/set.test"
id=$(submit default-2up application/pdf "$docs/eight.pdf")
check "job $id completed" test "$(job_attr "$id" job-state)" = completed
check "a job without number-up prints the default 2-up (job $id)" \
    test "$(sheets "$work/out/default-2up.prn")" = 4
check "the default 2-up job counts 4 impressions" \
    test "$(job_attr "$id" job-impressions-completed)" = 4
id=$(submit own-1up application/pdf "$docs/eight.pdf" "integer number-up 1")
check "job $id completed" test "$(job_attr "$id" job-state)" = completed
check "a job's own number-up 1 overrides the default (job $id)" \
    test "$(pages "$work/out/own-1up.prn")" = 8

# 5. Pages per sheet and frames are the filter's own: its cells, their order and its
# frames, on sheets it ends itself; the rendered sheets show each page in its cell.
placements() { grep -a ' translate .* scale$' "$1" | tr '\n' '|'; }
cells() { python3 "$src/tests/printerapp/cells_of.py" "$1" "$2" "$src" | tr '\n' '/'; }
count_text() {  # count_text FILE TEXT: how often TEXT (lines and all) occurs in FILE
    python3 -c 'import sys; print(open(sys.argv[1], "rb").read().count(sys.argv[2].encode()))' "$1" "$2"
}
q4="0.0 404.2 translate 0.480 0.480 scale|285.6 404.2 translate 0.480 0.480 scale|0.0 0.0 translate 0.480 0.480 scale|285.6 0.0 translate 0.480 0.480 scale|"
h2="0.0 1.1 translate 0.678 0.678 scale|413.7 1.1 translate 0.678 0.678 scale|"
double2up=$'gsave\n0.35 setlinewidth 0 setgray newpath\n6.30 6.30 582.40 829.40 ESPrs\n0.354 setlinewidth 0 setgray newpath\n3.30 3.30 588.40 835.40 ESPrs\ngrestore\n'
# name|grid of the upright sheet|rendered cells, sheet by sheet|sides|attributes
while IFS='|' read -r name grid want_cells sides attrs; do
    [ -n "$name" ] || continue
    IFS=';' read -r -a extra <<<"$attrs"
    id=$(submit "$name" application/pdf "$docs/four.pdf" "${extra[@]}")
    prn=$work/out/$name.prn
    check "$name: job $id completed" test "$(job_attr "$id" job-state)" = completed
    check "$name: $sides sides ended by the filter (got $(sheets "$prn"))" test "$(sheets "$prn")" = "$sides"
    check "$name: $sides impressions" test "$(job_attr "$id" job-impressions-completed)" = "$sides"
    check "$name: pages in their cells (got $(cells "$prn" "$grid"))" test "$(cells "$prn" "$grid")" = "$want_cells"
done <<'TABLE'
four-4up|2x2|1 2 3 4/|1|integer number-up 4
four-4up-down|2x2|1 3 2 4/|1|integer number-up 4;keyword presentation-direction-number-up tobottom-toright
four-4up-turned|2x2|4 3 2 1/|1|integer number-up 4;enum orientation-requested 6
four-2up-framed|1x2|1 2/3 4/|2|integer number-up 2;keyword page-border double
TABLE
check "4-up: the filter's four cells" test "$(placements "$work/out/four-4up.prn")" = "$q4"
check "2-up: the filter's two cells, twice" test "$(placements "$work/out/four-2up-framed.prn")" = "$h2$h2"
check "2-up: every page framed by the filter's double hairline" \
    test "$(count_text "$work/out/four-2up-framed.prn" "$double2up")" = 4
check "2-up: no frame of pstops' own" test "$(grep -ac 'ESPrs$' "$work/out/four-2up-framed.prn")" = 8

# 6. Text and pictures are laid across the sheet for a landscape job, as CUPS lays
# them; the reverse orientations are the same turned over. (One page a sheet: the
# printer's default is 2-up since part 4.)
ink() { python3 "$src/tests/printerapp/ink_extent.py" "$1" "$src" | tr '\n' ' '; }
# name|format|file|orientation-requested|the ink's way on each sheet
while IFS='|' read -r name format file orientation want; do
    [ -n "$name" ] || continue
    id=$(submit "$name" "$format" "$docs/$file" "enum orientation-requested $orientation" \
        "integer number-up 1")
    check "$name: job $id completed" test "$(job_attr "$id" job-state)" = completed
    check "$name: ink $want(got $(ink "$work/out/$name.prn"))" test "$(ink "$work/out/$name.prn")" = "$want"
done <<'TABLE'
text-portrait|text/plain|line.txt|3|across 
text-landscape|text/plain|line.txt|4|along 
text-reverse-landscape|text/plain|line.txt|5|along 
jpeg-portrait|image/jpeg|tall.jpg|3|along 
jpeg-landscape|image/jpeg|tall.jpg|4|across 
TABLE

# 7. Clients that send garbage (no HTTP, IPP cut short or running past its end, a
# document that stops half way): the server answers or lets each go, keeps serving,
# and prints the next job whole.
python3 "$src/tests/printerapp/ipp_garbage.py" $port /ipp/print/p1 >"$work/garbage.log" 2>&1
check "every garbage client was answered or let go" test "$(wc -l <"$work/garbage.log")" = 12
check "the server still answers after the garbage" "$app" printers
id=$(submit after-garbage application/pdf "$docs/eight.pdf")
check "the job after the garbage ($id) completes" test "$(job_attr "$id" job-state)" = completed
check "the job after the garbage prints 8 pages" test "$(pages "$work/out/after-garbage.prn")" = 8

if [ "$failures" -ne 0 ]; then
    echo "--- garbage clients"; cat "$work/garbage.log"
    echo "--- ipptool"; head -n 40 "$work/ipptool.log"
    echo "--- server log (errors)"; grep -v '^D' "$work/server.log" | grep -i 'job' | head -n 40
    exit 1
fi
