#!/bin/bash
# 4-up behind a blank front cover (the second pass), side by side with psutils' psnup
# and CUPS's pstops doing 4-up on the same documents in one run: best wall time of
# [runs] runs (5 unless given) and peak resident size. Run on demand:
#   bench/second_pass.sh [runs]
# Makes bench/data/{text,text-2000,image}.ps on first use and a release build in
# build-bench/. The 2,000-page document beside the 20,000-page one shows whether the
# filter's memory grows with the number of pages.
#
# Every command writes to /dev/null: a write there costs nothing, while a pipe makes
# every byte be copied once more, so the same sink is used for every tool. Each job's
# output is also written to a file once, for its size and the number of sheets it prints.
set -eu
export LC_ALL=C
cd "$(dirname "$0")/.."
runs=${1:-5}

for tool in psnup /usr/bin/time /usr/lib/cups/filter/pstops enscript; do
  command -v "$tool" >/dev/null || { echo "second_pass: $tool is missing (run scripts/install-deps as root)" >&2; exit 1; }
done

python3 bench/make_data.py bench/data >/dev/null
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DOBRENTA_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target psToQXZovPS >/dev/null

root=$(mktemp -d /tmp/obrenta-bench-XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/private/var/spool/cups/tmp" "$root/Library/Printers/OBRENTA/790/Plist"
cp examples/FilterCustomize.plist "$root/Library/Printers/OBRENTA/790/Plist/"
ppd=$PWD/examples/790.ppd
filter=$PWD/build-bench/bin/psToQXZovPS
pstops=/usr/lib/cups/filter/pstops
stats=$root/stats
job=$root/job.out

# The job options, as a Linux print dialog sends them: no page-total option.
nup="com.apple.print.PrintSettings.PMLayoutRows..n.=2 com.apple.print.PrintSettings.PMLayoutColumns..n.=2"
cover="FrontCoverPage=true FrontCoverOption=BlankPrinter"
# A banner job that asks for a cover sheet is spooled and then copied through
# unchanged: the baseline for what the second pass adds. Each document is made a
# banner job by a copy with the banner procedure set named in its header.
copythrough="$cover"
for doc in text text-2000 image; do
  sed '1a %%DocumentSuppliedResources: procset bannerprint/1.0' "bench/data/$doc.ps" \
    >"$root/$doc-banner.ps"
done

# The tools: a name and a command; the document is its last argument.
names=("psnup -4" "pstops number-up=4" "ours, first pass only" "ours, spooled copy"
       "ours, 4-up + cover")
ours=(env OBRENTA_ROOT="$root" PPD="$ppd" "$filter" 1 user title 1)
cmd0=(psnup -q -4 -pa4)
cmd1=(env PPD="$ppd" "$pstops" 1 user title 1 number-up=4)
cmd2=("${ours[@]}" "")
cmd3=("${ours[@]}" "$copythrough")
cmd4=("${ours[@]}" "$nup $cover")

# measure COMMAND...: "best-seconds peak-KB user sys status" over $runs runs. The wall
# time is taken around GNU time (microseconds, the same small overhead for every tool);
# the peak is the largest of the runs; user and system time are those of the best run.
measure() {
  local best="" rss=0 user=0 sys=0 status=0 i t0 t1 t m u s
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
  done
  echo "$best $rss $user $sys $status"
}

# once COMMAND...: "bytes sheets" of the job written to a file. A job that ends its
# output pages with ESPshowpage (pstops, our layouts) has one such line per sheet, and
# may carry a "%%Page:" comment per logical page; any other has one "%%Page:" per sheet.
once() {
  local sheets
  "$@" >"$job" 2>/dev/null || true
  sheets=$(grep -ac '^ESPshowpage$' "$job" || true)
  if [ "$sheets" = 0 ]; then sheets=$(grep -ac '^%%Page:' "$job" || true); fi
  echo "$(stat -c %s "$job") $sheets"
  rm -f "$job"
}

printf '%-13s %-22s %9s %11s %9s %11s %6s %9s\n' document tool 'best s' 'peak KB' \
  'psnup/it' 'out MB' sheets 'user+sys'
notes=""
breakdown=""
declare -A laid_rss=() laid_pages=()
for doc in text text-2000 image; do
  f=bench/data/$doc.ps
  inpages=$(grep -ac '^%%Page:' "$f")
  label="$doc.ps"
  psnup_t="" first="" spooled="" laid="" cpu_first="" cpu_laid=""
  for i in "${!names[@]}"; do
    name=${names[$i]}
    declare -n cmd="cmd$i"
    input=$f
    if [ "$i" = 3 ]; then input=$root/$doc-banner.ps; fi
    read -r t rss u s status < <(measure "${cmd[@]}" "$input")
    read -r bytes sheets < <(once "${cmd[@]}" "$input")
    unset -n cmd
    if [ -z "$psnup_t" ]; then psnup_t=$t; fi
    ratio=$(awk -v a="$psnup_t" -v b="$t" 'BEGIN{printf "%.2f", (b > 0 ? a / b : 0)}')
    mark=""
    if [ "$status" != 0 ]; then mark=" (exit $status)"; fi
    printf '%-13s %-22s %9s %11s %9s %11s %6s %9s%s\n' "$label" "$name" "$t" "$rss" \
      "$ratio" "$(awk -v b="$bytes" 'BEGIN{printf "%.1f", b / 1048576}')" "$sheets" \
      "$(awk -v a="$u" -v b="$s" 'BEGIN{printf "%.2f", a + b}')" "$mark"
    label=""
    case $i in
      2) first=$t cpu_first="user $u s, sys $s s" ;;
      3) spooled=$t ;;
      4) laid=$t cpu_laid="user $u s, sys $s s"
         laid_rss[$doc]=$rss laid_pages[$doc]=$inpages
         if [ "$sheets" = "$inpages" ]; then
           notes="$notes
$doc.ps: the 4-up job came out as the document's $inpages pages, one to a sheet:
  copied through unchanged (this build has no 4-up second pass yet)."
         fi ;;
    esac
  done
  breakdown="$breakdown
$doc.ps ($(( $(stat -c %s "$f") / 1048576 )) MB, $inpages pages)
$(awk -v a="$first" -v b="$spooled" -v c="$laid" 'BEGIN{
  printf "  first pass to standard output        %7.3f s\n", a
  printf "  + spool file written and read back   %+7.3f s\n", b - a
  printf "  + index and 4-up layout              %+7.3f s\n", c - b }')
  first pass only: $cpu_first; 4-up + cover: $cpu_laid"
  if command -v strace >/dev/null; then
    strace -c -o "$stats" "${cmd4[@]}" "$f" >/dev/null 2>&1 || true
    breakdown="$breakdown
  system calls of the 4-up job: $(awk '$NF ~ /^(read|pread64|write|lseek)$/ {
      printf "%s%s %s", sep, $NF, $4; sep = ", " }' "$stats")"
  fi
  # The filter's diagnostics for the 4-up job: anything beyond the routine first line
  # (a failed seek or read in the second pass) shows here.
  diag=$(OBRENTA_FILTER_DEBUG=1 "${cmd4[@]}" "$f" 2>&1 >/dev/null |
    grep -v 'Detect 1st line' | sort | uniq -c | head -n 3 || true)
  if [ -n "$diag" ]; then
    breakdown="$breakdown
  diagnostics of the 4-up job (OBRENTA_FILTER_DEBUG=1):
$diag"
  fi
done

echo
echo "psnup/it: psnup -4's best time divided by the row's (above 1: faster than psnup)."
echo "out MB, sheets: the job written to a file once, and the output pages it prints"
echo "(4-up behind a cover: one cover sheet and a quarter of the document's pages)."
echo "Our jobs, all with examples/790.ppd and examples/FilterCustomize.plist:"
echo "  first pass only  no options: the first pass writes straight to the output"
echo "  spooled copy     $copythrough on a banner copy of the document"
echo "                   (one header line more): spooled, then copied through unchanged"
echo "  4-up + cover     $nup"
echo "                   $cover"
if [ -n "$notes" ]; then echo "$notes"; fi
echo
echo "Where our time goes (differences of best wall times):$breakdown"
echo
echo "Peak resident size of the 4-up job against the page count:" \
  "${laid_pages[text-2000]} pages ${laid_rss[text-2000]} KB," \
  "${laid_pages[text]} pages ${laid_rss[text]} KB" \
  "($(( laid_rss[text] - laid_rss[text-2000] )) KB more)."
