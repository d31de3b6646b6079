#!/bin/bash
# First-pass throughput and memory, side by side with cat and CUPS's pstops on the
# same documents in one run. Run on demand: bench/first_pass.sh [runs]
# Makes bench/data/{text,image}.ps on first use and a release build in build-bench/.
set -eu
cd "$(dirname "$0")/.."
runs=${1:-3}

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

# best wall time of $runs runs and the peak resident size of the slowest, for one command
measure() {
  local best="" rss=0 t m i stats
  stats=$(mktemp)
  for i in $(seq "$runs"); do
    /usr/bin/time -o "$stats" -f '%e %M' "$@" >/dev/null 2>/dev/null || true
    read -r t m < <(tail -n 1 "$stats")
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    [ "$m" -gt "$rss" ] && rss=$m
  done
  rm -f "$stats"
  printf '%8s s %8s KB' "$best" "$rss"
}

opts="QXDuplex=DoubleSided Binding=LongEdge Rotate180=true"
for doc in text image; do
  f=bench/data/$doc.ps
  printf '%s.ps (%s MB)\n' "$doc" "$(( $(stat -c %s "$f") / 1048576 ))"
  printf '  cat          %s\n' "$(measure cat "$f")"
  printf '  pstops       %s\n' "$(measure env PPD="$ppd" "$pstops" 1 user title 1 "" "$f")"
  printf '  psToQXZovPS  %s\n' "$(measure env PPD="$ppd" OBRENTA_ROOT="$root" "$filter" 1 user title 1 "$opts" "$f")"
  printf '  (spooled)    %s\n' "$(measure env PPD="$ppd" OBRENTA_ROOT="$root" "$filter" 1 user title 1 "$opts FrontCoverPage=true FrontCoverOption=BlankPrinter" "$f")"
done
