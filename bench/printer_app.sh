#!/bin/bash
# One real PDF from submit to the last byte at the printer, two ways: through the
# printer application (ipptool's Print-Job to its IPP port; poppler's pdftops on page
# ranges at once, merged into one document, pstops, the filter library in process, a
# socket:// device) and through a private cupsd and
# the PPD queue (examples/790.ppd; lp to the scheduler; pdftopdf, Ghostscript's
# pdftops, pstops, the filter psToQXZovPS in the scheduler's ServerBin, the socket
# backend). The printer is a TCP sink on 127.0.0.1 that notes the time of the last
# byte it read; everything runs inside private network and mount namespaces.
# Best wall time of [runs] runs (3 unless given). Run on demand, as root:
#   bench/printer_app.sh [runs] [document.pdf]
# The document is Debian's valgrind manual (package valgrind, 397 pages) unless one is
# given; without it, the largest PDF under /usr/share/doc. Release builds of the
# application and the filter are made in build-bench/.
set -euo pipefail
export LC_ALL=C

if [ "${1:-}" != "--inside" ]; then
  cd "$(dirname "$0")/.."
  [ "$(id -u)" = 0 ] || { echo "printer_app: run as root (cupsd runs filters as lp; namespaces)" >&2; exit 1; }
  for tool in ipptool lp lpadmin pdftops gs python3; do
    command -v "$tool" >/dev/null || { echo "printer_app: $tool is missing (run scripts/install-deps)" >&2; exit 1; }
  done
  [ -x /usr/sbin/cupsd ] || { echo "printer_app: cupsd is missing" >&2; exit 1; }
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DOBRENTA_TESTS=OFF >/dev/null
  cmake --build build-bench -j4 --target psToQXZovPS obrenta-printer-app >/dev/null
  exec unshare --net --mount -- bash "$0" --inside "$PWD" "${1:-3}" "${2:-}"
fi
src=$2 runs=$3 given=$4
app=$src/build-bench/bin/obrenta-printer-app
filter=$src/build-bench/bin/psToQXZovPS

ip link set lo up
mount --make-rprivate /
mount -t tmpfs tmpfs /run
if [ -d /etc/cups/ssl ]; then mount -t tmpfs tmpfs /etc/cups/ssl; fi

# cupsd runs filters as lp: every directory on the way must be traversable.
work=$(mktemp -d /tmp/obrenta-bench-app.XXXXXX)
chmod 0755 "$work"
export CUPSFX_BASE=$work CUPSFX_LOGLEVEL=${CUPSFX_LOGLEVEL:-warn}
export CUPSFX_SETENV="OBRENTA_ROOT=@CUPSFX_DIR@/root"
# shellcheck source=../tests/integration/cups-fixture.sh
. "$src/tests/integration/cups-fixture.sh"

server_pid="" sink_pids=()
cleanup() {
  CUPSFX_KEEP=${BENCH_KEEP:-} cupsfx_stop >/dev/null 2>&1 || true
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  for p in "${sink_pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  if [ -n "${BENCH_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

doc=$work/doc.pdf
if [ -n "$given" ]; then
  cp "$given" "$doc"
elif [ -f /usr/share/doc/valgrind/valgrind_manual.pdf.gz ]; then
  zcat /usr/share/doc/valgrind/valgrind_manual.pdf.gz >"$doc"
else
  largest=$(find /usr/share/doc -name '*.pdf' -type f -printf '%s %p\n' 2>/dev/null | sort -n | tail -n 1 | cut -d' ' -f2-)
  [ -n "$largest" ] || { echo "printer_app: no PDF found; give one" >&2; exit 1; }
  cp "$largest" "$doc"
  echo "(valgrind's manual is not installed: apt-get install valgrind; using $largest)"
fi
chmod 0644 "$doc"
doc_pages=$(pdfinfo "$doc" 2>/dev/null | sed -n 's/^Pages: *//p')

# sink PORT PREFIX: the printer. Connection N's bytes land in PREFIX.N.prn once it
# closes, then PREFIX.N holds "BYTES LAST_BYTE_NS". The bytes are kept in memory until
# then, so that writing them never slows the reading.
sink() {
  python3 - "$1" "$2" <<'EOP' &
import os, socket, sys, time
port, prefix = int(sys.argv[1]), sys.argv[2]
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(8)
open(prefix + ".ready", "w").close()
n = 0
while True:
    c, _ = s.accept()
    n += 1
    chunks, last = [], time.time_ns()
    while True:
        b = c.recv(1 << 20)
        if not b:
            break
        last = time.time_ns()
        chunks.append(b)
    c.close()
    data = b"".join(chunks)
    with open("%s.%d.prn" % (prefix, n), "wb") as f:
        f.write(data)
    with open("%s.%d.tmp" % (prefix, n), "w") as f:
        f.write("%d %d\n" % (len(data), last))
    os.rename("%s.%d.tmp" % (prefix, n), "%s.%d" % (prefix, n))
EOP
  sink_pids+=($!)
  for _ in $(seq 100); do [ -e "$2.ready" ] && return 0; sleep 0.05; done
  echo "printer_app: the sink on port $1 did not start" >&2; exit 1
}

# The filter's fixed paths, for both ways.
mkroot() {
  mkdir -p "$1/private/var/spool/cups/tmp" "$1/Library/Printers/OBRENTA/790/Plist"
  chmod 1777 "$1/private/var/spool/cups/tmp"
  cp "$src/examples/FilterCustomize.plist" "$1/Library/Printers/OBRENTA/790/Plist/"
  chmod -R a+rX "$1"
}

# wait_sink PREFIX N: waits for connection N to close (at most 300 s).
wait_sink() {
  for _ in $(seq 6000); do [ -e "$1.$2" ] && return 0; sleep 0.05; done
  echo "printer_app: no printer job at $1.$2" >&2; exit 1
}

# The printer application.
sink 9101 "$work/app"
export OBRENTA_ROOT=$work/approot
mkroot "$OBRENTA_ROOT"
port=8661
"$app" server -o state-directory="$work/state" -o spool-directory="$work/spool" \
  -o log-file="$work/server.log" -o log-level=info -o server-port=$port \
  -o listen-hostname=localhost -o auth-service=none &
server_pid=$!
for _ in $(seq 100); do
  [ -S /run/obrenta-printer-app.sock ] && (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
  sleep 0.1
done
"$app" add -d p1 -v socket://127.0.0.1:9101 -m obrenta_790 >/dev/null
uri=ipp://localhost:$port/ipp/print/p1
cat >"$work/print.test" <<T
{ NAME "print" OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR name requesting-user-name bench
  ATTR name job-name bench
  ATTR mimeMediaType document-format application/pdf
  FILE $doc
  STATUS successful-ok }
T

# The PPD queue under a private cupsd.
sink 9102 "$work/cups"
# The fixture's functions are not written for set -e: call them where it is off.
cupsfx_start >/dev/null || { echo "printer_app: cupsd did not start" >&2; exit 1; }
mkroot "$CUPSFX_DIR/root"
cupsfx_install_filter "$filter"
# The sink answers no SNMP: with its supply queries on, CUPS's socket backend would
# wait some three seconds for an agent before it reads the first byte of the job (a
# real printer answers at once), so they are off.
cupsfx_add_queue q "$src/examples/790.ppd" "socket://127.0.0.1:9102/?snmp=false" ||
  { echo "printer_app: no PPD queue" >&2; exit 1; }

# run WAY N: one job; prints "SECONDS BYTES PAGES".
run() {
  local way=$1 n=$2 t0 bytes last pages
  t0=$(date +%s%N)
  if [ "$way" = app ]; then
    ipptool -q "$uri" "$work/print.test" || { echo "printer_app: Print-Job failed" >&2; exit 1; }
  else
    cupsfx_lp -d q -t bench "$doc" >/dev/null || { echo "printer_app: lp failed" >&2; exit 1; }
  fi
  wait_sink "$work/$way" "$n"
  read -r bytes last <"$work/$way.$n"
  pages=$(grep -ac '^%%Page:' "$work/$way.$n.prn" || true)
  rm -f "$work/$way.$n.prn"
  awk -v a="$t0" -v b="$last" -v c="$bytes" -v p="$pages" 'BEGIN{printf "%.3f %d %d\n", (b - a) / 1e9, c, p}'
}

# best WAY: best of $runs runs; prints "BEST BYTES PAGES ALL-TIMES".
best() {
  local way=$1 i t bytes pages b="" all=""
  for i in $(seq "$runs"); do
    read -r t bytes pages < <(run "$way" "$i")
    all="$all $t"
    if [ -z "$b" ] || awk -v a="$t" -v x="$b" 'BEGIN{exit !(a < x)}'; then b=$t; fi
  done
  echo "$b $bytes $pages$all"
}

echo "document: $(basename "${given:-valgrind_manual.pdf}"), $doc_pages pages, $(stat -c %s "$doc") bytes; best of $runs"
read -r app_t app_bytes app_pages app_all < <(best app)
read -r cups_t cups_bytes cups_pages cups_all < <(best cups)
printf '%-44s %8s %11s %7s   %s\n' way 'best s' 'bytes' pages runs
printf '%-44s %8s %11s %7s   %s\n' "printer application (pdftops, filter library)" "$app_t" "$app_bytes" "$app_pages" "$app_all"
printf '%-44s %8s %11s %7s   %s\n' "cupsd, PPD queue (Ghostscript, psToQXZovPS)" "$cups_t" "$cups_bytes" "$cups_pages" "$cups_all"
awk -v a="$app_t" -v c="$cups_t" 'BEGIN{printf "application / cupsd: %.2f (goal: 0.33 or less)\n", a / c}'
