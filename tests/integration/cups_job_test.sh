#!/bin/bash
# The filter under a private, real cupsd: a job printed with lp reaches the file
# backend exactly as the filter wrote it, and a job the filter cannot print does not
# end as completed.
#   cups_job_test.sh FILTER_BINARY SOURCE_DIR
set -u
filter_bin=$1
src=$2
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" != 0 ] || ! getent passwd lp >/dev/null || [ ! -x /usr/sbin/cupsd ]; then
  echo "SKIP: needs root, user lp and cupsd"; exit 77
fi

# cupsd runs filters as lp: everything on the way must be traversable by lp.
export CUPSFX_BASE=$(mktemp -d /tmp/obrenta-cups-XXXXXX)
chmod 0755 "$CUPSFX_BASE"
export CUPSFX_SETENV="OBRENTA_ROOT=@CUPSFX_DIR@/root
LSAN_OPTIONS=suppressions=@CUPSFX_DIR@/lsan.supp"
# shellcheck source=cups-fixture.sh
. "$here/cups-fixture.sh"

fail=0
check() {  # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; return 1; fi
}

cleanup() { cupsfx_stop >/dev/null 2>&1; rm -rf "$CUPSFX_BASE"; }
trap cleanup EXIT

cupsfx_start >/dev/null || { echo "FAIL: cupsd did not start"; exit 1; }

cp "$src/tests/lsan.supp" "$CUPSFX_DIR/lsan.supp" && chmod 0644 "$CUPSFX_DIR/lsan.supp"
root=$CUPSFX_DIR/root
rec=$CUPSFX_DIR/rec
mkdir -p "$root/private/var/spool/cups/tmp" "$root/Library/Printers/OBRENTA/790/Plist" "$rec"
chmod 1777 "$root/private/var/spool/cups/tmp" "$rec"
chmod -R a+rX "$root"
cp "$src/examples/FilterCustomize.plist" "$root/Library/Printers/OBRENTA/790/Plist/"
chmod 0644 "$root/Library/Printers/OBRENTA/790/Plist/FilterCustomize.plist"

# The filter is installed as it is, next to a recording front that keeps what CUPS
# handed it and what it wrote, so that the capture can be compared byte for byte.
cupsfx_install_filter "$filter_bin" psToQXZovPS.bin
front=$(mktemp "$CUPSFX_BASE/front.XXXXXX")
cat > "$front" <<EOS
#!/bin/bash
set -o pipefail
printf '%s' "\$5" > "$rec/options"
printf '%s' "\$PPD" > "$rec/ppd"
tee "$rec/input.ps" | "\$(dirname "\$0")/psToQXZovPS.bin" "\$@" | tee "$rec/output.prn"
EOS
cupsfx_install_filter "$front" psToQXZovPS
cupsfx_add_queue q "$src/examples/790.ppd" "file://$CUPSFX_OUTDIR/q.prn" || { echo "FAIL: queue"; exit 1; }

# 1. A job with options reaches the printer exactly as the filter wrote it.
id=$(cupsfx_lp -d q -o Rotate180=true -o QXDuplex=Duplex -o Binding=LongEdge -o QXCollate=true \
       -o OutputMethod=Print -o JobNameType=2 -o com.apple.print.JobInfo.PMJobName=Report \
       -o obrenta.printers.loginName=alice "$src/tests/corpus/enscript-gpl3.ps")
state=$(cupsfx_wait_job "$id" 60); rc=$?
check "job $id completed ($state)" test "$rc" = 0 || cupsfx_job_log "$id" | grep -v 'envp\|argv' | tail -n 25
check "capture is what the filter wrote" cmp -s "$CUPSFX_OUTDIR/q.prn" "$rec/output.prn"
check "capture starts a PJL job" bash -c "head -c 18 '$CUPSFX_OUTDIR/q.prn' | cmp -s - <(printf '\033%%-12345X@PJL JOB\n')"
check "capture ends the PJL job" bash -c "tail -c 30 '$CUPSFX_OUTDIR/q.prn' | grep -q 'EOJ'"
check "options arrived" grep -q 'Rotate180' "$rec/options"
# The same input and options, by hand, give the same bytes.
by_hand=$(mktemp "$CUPSFX_BASE/byhand.XXXXXX")
OBRENTA_ROOT=$root PPD=$(cat "$rec/ppd") "$filter_bin" "$id" root title 1 "$(cat "$rec/options")" \
  < "$rec/input.ps" > "$by_hand" 2>/dev/null
check "filter run by hand gives the capture" cmp -s "$by_hand" "$CUPSFX_OUTDIR/q.prn"
# The job ticket carries the -o options the customization file names, in its order,
# and the PPD's duplex section that pstops wrote got the customization file's body.
ticket=$(printf '%s\n' '@PJL SET JOBNAME="Report"' '@PJL SET JOBUSER="alice"' \
  '@PJL SET COLLATE=ON' '@PJL SET HOLD=OFF' '@PJL ENTER LANGUAGE = POSTSCRIPT')
check "ticket lines for the options" bash -c "grep -a '^@PJL' '$CUPSFX_OUTDIR/q.prn' | grep -v -e '^@PJL EOJ' | diff - <(printf '%s\n' '$ticket') >/dev/null"
check "duplex section replaced" bash -c "grep -a -A1 '^%%BeginFeature: \*Duplex' '$CUPSFX_OUTDIR/q.prn' | grep -q '^<</Duplex true /Tumble false>>setpagedevice'"

# 2. A spooled job whose spool directory is missing must not end as completed.
rm -rf "$root/private"
id=$(cupsfx_lp -d q -o QXDuplex=BookletL "$src/tests/corpus/enscript-gpl3.ps")
state=$(cupsfx_wait_job "$id" 60); rc=$?
check "unprintable job $id is not completed ($state)" test "$rc" = 1
check "the job log carries the filter's error" bash -c "grep -F '[Job $id]' '$CUPSFX_LOG' | grep -q 'spool file'"

# 3. A cancelled job leaves no document in the spool directory. The backend of this
# queue never reads, so the filter is still writing (its spool file on disk) when
# the job is cancelled and cupsd stops the filters with SIGTERM.
mkdir -p "$root/private/var/spool/cups/tmp" && chmod 1777 "$root/private/var/spool/cups/tmp"
stall=$(mktemp "$CUPSFX_BASE/stall.XXXXXX")
printf '#!/bin/sh
[ $# -eq 0 ] && { echo "network stall \"Unknown\" \"Stalling backend\""; exit 0; }
exec sleep 600
' > "$stall"
cupsfx_install_backend "$stall" stall
cupsfx_add_queue stalled "$src/examples/790.ppd" "stall:/" || { echo "FAIL: stalled queue"; exit 1; }
big=$(mktemp "$CUPSFX_BASE/big.XXXXXX.ps")
{ printf '%%!PS-Adobe-3.0\n%%%%EndComments\n'
  for i in $(seq 1 3000); do printf '%%%%Page: %d %d\n(page %d of a long job) pop showpage\n' "$i" "$i" "$i"; done
  printf '%%%%EOF\n'; } > "$big"
chmod 0644 "$big"
id=$(cupsfx_lp -d stalled -o FrontCoverPage=true -o FrontCoverOption=BlankPrinter "$big")
spooled=0
for _ in $(seq 1 200); do
  ls "$root/private/var/spool/cups/tmp" | grep -q . && { spooled=1; break; }
  sleep 0.05
done
check "job $id spooled" test "$spooled" = 1
sleep 0.5
cancel -h "$CUPSFX_SOCK" "$id"
left=1
for _ in $(seq 1 100); do
  [ -z "$(ls "$root/private/var/spool/cups/tmp")" ] && { left=0; break; }
  sleep 0.05
done
check "cancelled job $id left no spool file" test "$left" = 0

exit $fail
