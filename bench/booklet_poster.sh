#!/bin/bash
# Booklets and posters, side by side in one run with the tools that do the same on
# Linux: the filter's booklet (QXDuplex=BookletL) beside psutils' `psbook | psnup -2`,
# and its 2x2 poster (Combination=2x2) beside the poster tool (`poster -p2x2A4`):
# best wall time of [runs] runs (5 unless given), peak resident size, output size and
# sheets. Run on demand:
#   bench/booklet_poster.sh [runs]
# Makes bench/data/{text,text-2000,text-200,image}.ps on first use and a release build
# in build-bench/. The poster tool copies the whole document into every tile, so its
# time grows with the square of the page count: it is timed on the 200-page document
# only, and the filter's posters of 2,000 and about 20,000 pages show whether the
# filter's memory grows with the number of pages. Beside the booklet, two pages to a
# sheet behind a blank cover shows what the booklet's second spool file costs, and,
# when strace is there, one traced booklet job shows the time of each of its phases.
#
# Every command writes to /dev/null: a write there costs nothing, while a pipe makes
# every byte be copied once more, so the same sink is used for every tool. Each job's
# output is also written to a file once, for its size and the number of sheets it prints.
set -eu
export LC_ALL=C
cd "$(dirname "$0")/.."
runs=${1:-5}

for tool in psbook psnup /usr/bin/time enscript; do
  command -v "$tool" >/dev/null || { echo "booklet_poster: $tool is missing (run scripts/install-deps as root)" >&2; exit 1; }
done
have_poster=1
if ! command -v poster >/dev/null; then
  have_poster=0
  echo "booklet_poster: the poster tool is missing; its row is skipped." \
    "Install it as root with: apt-get install poster" >&2
fi

python3 bench/make_data.py bench/data >/dev/null
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DOBRENTA_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target psToQXZovPS >/dev/null

root=$(mktemp -d /tmp/obrenta-bench-XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/private/var/spool/cups/tmp" "$root/Library/Printers/OBRENTA/790/Plist"
cp examples/FilterCustomize.plist "$root/Library/Printers/OBRENTA/790/Plist/"
ppd=$PWD/examples/790.ppd
filter=$PWD/build-bench/bin/psToQXZovPS
stats=$root/stats
job=$root/job.out

# The job options, as a Linux print dialog sends them: no page-total option.
booklet="QXDuplex=BookletL"
poster2x2="Combination=2x2"
# Two pages to a sheet behind a blank front cover: the same placement of two pages on
# a sheet turned by 90 degrees as the booklet's, from spool file A alone. The booklet
# minus this job is what spool file B costs.
twoup="com.apple.print.PrintSettings.PMLayoutRows..n.=1 com.apple.print.PrintSettings.PMLayoutColumns..n.=2 FrontCoverPage=true FrontCoverOption=BlankPrinter"

ours=(env OBRENTA_ROOT="$root" PPD="$ppd" "$filter" 1 user title 1)
psbook_psnup=(sh -c 'psbook -q "$1" | psnup -q -2 -pa4' sh)
poster_tool=(poster -mA4 -p2x2A4)

# measure COMMAND...: "best-seconds peak-KB user sys status lowest-peak-KB" over $runs
# runs. The wall time is taken around GNU time (microseconds, the same small overhead
# for every tool); the peak is the largest of the runs' peaks, and the lowest one shows
# how much they vary (a few hundred KB from run to run: pages of the shared libraries);
# user and system time are those of the best run. For a pipeline the peak is that of
# its largest process.
measure() {
  local best="" rss=0 low="" user=0 sys=0 status=0 i t0 t1 t m u s
  for i in $(seq "$runs"); do
    t0=$EPOCHREALTIME
    /usr/bin/time -o "$stats" -f '%M %U %S' "$@" >/dev/null 2>/dev/null || status=$?
    t1=$EPOCHREALTIME
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.3f", b - a}')
    read -r m u s < <(tail -n 1 "$stats")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then
      best=$t user=$u sys=$s
    fi
    if [ "$m" -gt "$rss" ]; then rss=$m; fi
    if [ -z "$low" ] || [ "$m" -lt "$low" ]; then low=$m; fi
  done
  echo "$best $rss $user $sys $status $low"
}

# once COMMAND...: "bytes sheets" of the job written to a file. A job that ends its
# output pages with ESPshowpage (our layouts) has one such line per output page, and
# may carry a "%%Page:" comment per logical page; any other has one "%%Page:" per page.
once() {
  local sheets
  "$@" >"$job" 2>/dev/null || true
  sheets=$(grep -ac '^ESPshowpage$' "$job" || true)
  if [ "$sheets" = 0 ]; then sheets=$(grep -ac '^%%Page:' "$job" || true); fi
  echo "$(stat -c %s "$job") $sheets"
  rm -f "$job"
}

pages() { grep -ac '^%%Page:' "bench/data/$1.ps"; }

printf '%-14s %-26s %8s %9s %8s %9s %7s %9s\n' document job 'best s' 'peak KB' \
  'ref/it' 'out MB' sheets 'user+sys'
# row DOC NAME REF-SECONDS COMMAND...: measures and prints one row; sets $t, $rss and
# $low (the lowest of the runs' peaks).
# REF-SECONDS is the reference tool's best time ("" when the row is the reference, "-"
# for no ratio).
row() {
  local doc=$1 name=$2 ref=$3 u s status bytes sheets ratio mark="" label=""
  shift 3
  read -r t rss u s status low < <(measure "$@" "bench/data/$doc.ps")
  read -r bytes sheets < <(once "$@" "bench/data/$doc.ps")
  if [ -z "$ref" ]; then ref=$t; fi
  if [ "$ref" = - ]; then ratio=-
  else ratio=$(awk -v a="$ref" -v b="$t" 'BEGIN{printf "%.2f", (b > 0 ? a / b : 0)}'); fi
  if [ "$status" != 0 ]; then mark=" (exit $status)"; fi
  if [ "$doc" != "$last_doc" ]; then label="$doc.ps"; last_doc=$doc; fi
  printf '%-14s %-26s %8s %9s %8s %9s %7s %9s%s\n' "$label" "$name" "$t" "$rss" \
    "$ratio" "$(awk -v b="$bytes" 'BEGIN{printf "%.1f", b / 1048576}')" "$sheets" \
    "$(awk -v a="$u" -v b="$s" 'BEGIN{printf "%.2f", a + b}')" "$mark"
}

# phases DOC: where one booklet job spends its time, from the moments the filter opens
# and removes its spool files (strace, tracing nothing else; the fastest of three runs).
phases() {
  local doc=$1 trace=$root/trace best="" i total
  for i in 1 2 3; do
    strace --seccomp-bpf -f -ttt -e trace=execve,openat,unlink,exit_group -o "$trace" \
      "${ours[@]}" "$booklet" "bench/data/$doc.ps" >/dev/null 2>&1 || return 0
    total=$(awk '/execve\(/ { s = $2 } /exit_group\(/ { e = $2 } END { printf "%.3f", e - s }' "$trace")
    if [ -z "$best" ] || awk -v a="$total" -v b="$best" 'BEGIN{exit !(a < b)}'; then
      best=$total
      cp "$trace" "$trace.best"
    fi
  done
  awk '
    /execve\(/ && /psToQXZovPS/ { start = $2 }
    /openat\(/ && /SpoolA/ && /O_CREAT/ { a_made = $2 }
    /openat\(/ && /SpoolA/ && /O_RDONLY/ && !a_read { a_read = $2 }
    /openat\(/ && /SpoolB/ && /O_RDONLY/ && !b_read { b_read = $2 }
    /unlink\(/ && /Spool/ && / = 0$/ && b_read && !removed { removed = $2 }
    /exit_group\(/ { end = $2 }
    END {
      if (!a_made || !a_read || !b_read || !removed) { print "    (phases not found)"; exit }
      printf "    start: PPD, options, customization file  %7.3f s\n", a_made - start
      printf "    first pass into spool file A             %7.3f s\n", a_read - a_made
      printf "    A indexed, copied into B in sheet order  %7.3f s\n", b_read - a_read
      printf "    B indexed, placed two pages a sheet      %7.3f s\n", removed - b_read
      printf "    spool files A and B removed              %7.3f s\n", end - removed
      printf "    (one run traced with strace, %.3f s in all)\n", end - start }' "$trace.best"
}

declare -A ref_t=() b_t=() b_rss=() p_t=() p_rss=() first_t=() first_rss=() twoup_t=()
breakdown=""
last_doc=""
for doc in text text-2000 image; do
  row "$doc" "psbook | psnup -2" "" "${psbook_psnup[@]}"; ref=$t ref_t[$doc]=$t
  row "$doc" "ours, booklet" "$ref" "${ours[@]}" "$booklet"; b_t[$doc]=$t b_rss[$doc]="$low $rss"
  row "$doc" "ours, 2-up + blank cover" "$ref" "${ours[@]}" "$twoup"; twoup_t[$doc]=$t
  row "$doc" "ours, first pass only" "$ref" "${ours[@]}" ""; first_t[$doc]=$t first_rss[$doc]="$low $rss"
  breakdown="$breakdown
$doc.ps ($(( $(stat -c %s "bench/data/$doc.ps") / 1048576 )) MB, $(pages "$doc") pages)
  differences of best wall times:
$(awk -v a="${first_t[$doc]}" -v b="${twoup_t[$doc]}" -v c="${b_t[$doc]}" 'BEGIN{
  printf "    first pass to standard output            %7.3f s\n", a
  printf "    + spool file A, index, 2 pages a sheet   %+7.3f s\n", b - a
  printf "    + spool file B (booklet minus 2-up)      %+7.3f s\n", c - b }')"
  if command -v strace >/dev/null; then
    breakdown="$breakdown
  phases of one booklet job, from when it opens and removes its spool files:
$(phases "$doc")"
  fi
  # The filter's diagnostics for the booklet: anything beyond the routine first line
  # (a failed seek or read in a second pass) shows here.
  diag=$(OBRENTA_FILTER_DEBUG=1 "${ours[@]}" "$booklet" "bench/data/$doc.ps" 2>&1 >/dev/null |
    grep -v 'Detect 1st line' | sort | uniq -c | head -n 3 || true)
  if [ -n "$diag" ]; then
    breakdown="$breakdown
  diagnostics of the booklet job (OBRENTA_FILTER_DEBUG=1):
$diag"
  fi
done

poster_ref=-
if [ "$have_poster" = 1 ]; then
  row text-200 "poster -p2x2A4" "" "${poster_tool[@]}"; poster_ref=$t
else
  printf '%-14s %-26s %8s\n' text-200.ps "poster -p2x2A4" "skipped (apt-get install poster)"
  last_doc=text-200
fi
row text-200 "ours, 2x2 poster" "$poster_ref" "${ours[@]}" "$poster2x2"; p_t[text-200]=$t
row text-2000 "ours, 2x2 poster" - "${ours[@]}" "$poster2x2"; p_rss[text-2000]="$low $rss"
row text "ours, 2x2 poster" - "${ours[@]}" "$poster2x2"; p_rss[text]="$low $rss"

echo
echo "ref/it: the reference tool's best time divided by the row's (above 1: faster than"
echo "it): psbook | psnup -2 for the booklet rows, the poster tool for the 200-page poster."
echo "out MB, sheets: the job written to a file once, and the output pages it prints."
echo "Our jobs, all with examples/790.ppd and examples/FilterCustomize.plist:"
echo "  booklet           $booklet"
echo "  2-up + cover      $twoup"
echo "                    (spool file A only: the booklet's placement without spool file B)"
echo "  first pass only   no options: the first pass writes straight to the output"
echo "  2x2 poster        $poster2x2"
echo
echo "Where the booklet's time goes:$breakdown"
echo
ok() { if awk -v a="$1" -v b="$2" 'BEGIN{exit !(a >= b)}'; then echo met; else echo "NOT met"; fi; }
echo "Targets:"
for doc in text image; do
  r=$(awk -v a="${ref_t[$doc]}" -v b="${b_t[$doc]}" 'BEGIN{printf "%.2f", a / b}')
  echo "  booklet of $doc.ps: ${r}x psbook | psnup -2 (target 2x): $(ok "$r" 2)"
done
if [ "$have_poster" = 1 ]; then
  r=$(awk -v a="$poster_ref" -v b="${p_t[text-200]}" 'BEGIN{printf "%.0f", a / (b > 0 ? b : 0.001)}')
  echo "  2x2 poster of text-200.ps: ${r}x the poster tool (target 20x): $(ok "$r" 20)"
else
  echo "  2x2 poster against the poster tool: not measured (apt-get install poster)"
fi
# peaks LOW HIGH: the range of the runs' peaks.
peaks() { if [ "$1" = "$2" ]; then echo "$2 KB"; else echo "$1-$2 KB"; fi; }
echo "  peak resident size (lowest-highest of the runs' peaks) against the page count:"
for what in booklet poster "first pass alone"; do
  case $what in
    booklet) read -r s_lo s_hi <<<"${b_rss[text-2000]}"; read -r l_lo l_hi <<<"${b_rss[text]}" ;;
    poster) read -r s_lo s_hi <<<"${p_rss[text-2000]}"; read -r l_lo l_hi <<<"${p_rss[text]}" ;;
    *) read -r s_lo s_hi <<<"${first_rss[text-2000]}"; read -r l_lo l_hi <<<"${first_rss[text]}" ;;
  esac
  verdict="under 8192 KB: met"
  if [ "$s_hi" -ge 8192 ] || [ "$l_hi" -ge 8192 ]; then verdict="under 8192 KB: NOT met"; fi
  if [ "$what" = "first pass alone" ]; then verdict="for comparison"; fi
  printf '    %-17s %s pages %s, %s pages %s (highest %+d KB; %s)\n' "$what:" \
    "$(pages text-2000)" "$(peaks "$s_lo" "$s_hi")" "$(pages text)" "$(peaks "$l_lo" "$l_hi")" \
    "$(( l_hi - s_hi ))" "$verdict"
done
