#!/bin/bash
# The secure-print PIN through a private, real cupsd and a queue made from the sample
# PPD: lpoptions lists its text field; `lp -o QXHoldPassword=Custom.PIN` reaches the
# filter, and the printer job carries the secure-print ticket lines, the same as for
# the PIN hex-encoded; the PIN is nowhere else in the printer job and in no log (the
# filter's diagnostics switched on), apart from the filter arguments cupsd itself
# lists at LogLevel debug; at LogLevel info it is in no log at all.
#   cups_pin_test.sh FILTER_BINARY SOURCE_DIR
set -u
filter_bin=$1
src=$2
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" != 0 ] || ! getent passwd lp >/dev/null || [ ! -x /usr/sbin/cupsd ]; then
  echo "SKIP: needs root, user lp and cupsd"; exit 77
fi
# shellcheck source=cups-fixture.sh
. "$here/cups-fixture.sh"
# No packet leaves: the scheduler listens on a Unix socket of its own, in a network
# namespace of its own.
cupsfx_enter_netns "$0" "$@"

pin=k7Pq2x
pin_hex=6B3750713278
key_hex=616E6E          # "ann"

fail=0
check() {  # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; return 1; fi
}

base=$(mktemp -d /tmp/obrenta-pin-XXXXXX)
chmod 0755 "$base"
export CUPSFX_BASE=$base
cleanup() { cupsfx_stop >/dev/null 2>&1; rm -rf "$base"; }
trap cleanup EXIT

doc=$base/doc.ps
printf '%%!PS-Adobe-3.0\n%%%%Pages: 1\n%%%%EndComments\n%%%%Page: 1 1\n/Helvetica findfont 24 scalefont setfont 72 720 moveto (secure page) show showpage\n%%%%EOF\n' > "$doc"
chmod 0644 "$doc"

# A private cupsd at LOGLEVEL with the filter (its diagnostics on) and a queue "q"
# from the sample PPD writing to a file.
start_cups() {
  export CUPSFX_LOGLEVEL=$1
  export CUPSFX_SETENV="OBRENTA_ROOT=@CUPSFX_DIR@/root
OBRENTA_FILTER_DEBUG=1
LSAN_OPTIONS=suppressions=@CUPSFX_DIR@/lsan.supp"
  cupsfx_start >/dev/null || { echo "FAIL: cupsd did not start"; exit 1; }
  cp "$src/tests/lsan.supp" "$CUPSFX_DIR/lsan.supp" && chmod 0644 "$CUPSFX_DIR/lsan.supp"
  local root=$CUPSFX_DIR/root
  mkdir -p "$root/private/var/spool/cups/tmp" "$root/Library/Printers/OBRENTA/790/Plist"
  chmod 1777 "$root/private/var/spool/cups/tmp"
  cp "$src/examples/FilterCustomize.plist" "$root/Library/Printers/OBRENTA/790/Plist/"
  chmod -R a+rX "$root"
  cupsfx_install_filter "$filter_bin" psToQXZovPS
  cupsfx_add_queue q "$src/examples/790.ppd" "file://$CUPSFX_OUTDIR/q.prn" || { echo "FAIL: queue"; exit 1; }
}

# Prints one job with the PIN as given and keeps the printer job as $CUPSFX_OUTDIR/NAME.prn.
print_secure() {  # name, QXHoldPassword value
  local id state
  id=$(cupsfx_lp -d q -o OutputMethod=Secure -o QXHoldKey=$key_hex -o "QXHoldPassword=$2" "$doc")
  state=$(cupsfx_wait_job "$id" 60) ||
    { echo "FAIL: job $id ($1) did not complete: $state"; cupsfx_job_log "$id" | tail -n 20; fail=1; return 1; }
  mv "$CUPSFX_OUTDIR/q.prn" "$CUPSFX_OUTDIR/$1.prn"
}

ticket() { grep -a '^@PJL SET HOLD' "$1"; }

# Lines of every log of the scheduler that hold the PIN, typed or hex-encoded.
pin_lines() { grep -a -h -i -e "$pin" -e "$pin_hex" "$CUPSFX_DIR"/log/* 2>/dev/null; }

# 1. LogLevel debug: the option is listed, both forms print the same ticket.
start_cups debug
listed=$(HOME=$base CUPS_SERVERROOT=$CUPSFX_DIR/etc lpoptions -h "$CUPSFX_SOCK" -p q -l |
         grep '^QXHoldPassword/')
check "lpoptions -l lists the PIN field ($listed)" \
  test "$listed" = "QXHoldPassword/Secure Print PIN: *None Custom.PASSWORD"

print_secure typed "Custom.$pin"
print_secure hex "$pin_hex"
want=$(printf '%s\n' '@PJL SET HOLD=STORE' '@PJL SET HOLDKEY="ann"' "@PJL SET HOLDPASSWORD=$pin_hex")
check "the typed PIN gives the secure-print ticket" test "$(ticket "$CUPSFX_OUTDIR/typed.prn")" = "$want"
check "the hex-encoded PIN gives the same ticket" test "$(ticket "$CUPSFX_OUTDIR/hex.prn")" = "$want"
for name in typed hex; do
  job=$CUPSFX_OUTDIR/$name.prn
  check "$name: the hex-encoded PIN is in the ticket line only" \
    test "$(grep -a -c "$pin_hex" "$job")" = 1
  check "$name: the PIN itself is nowhere in the printer job" bash -c "! grep -a -q -i '$pin' '$job'"
  check "$name: no PostScript code for the PIN in the document" \
    bash -c "! grep -a -q 'BeginFeature: \*\(Custom\)\?QXHoldPassword' '$job'"
done
# The PPD's choice for no PIN: a secure job without it writes no hold line.
print_secure none None
check "None gives no hold line" test -z "$(ticket "$CUPSFX_OUTDIR/none.prn")"

# The filter ran with its diagnostics on, and none of its lines holds the PIN; cupsd's
# own list of the filter's arguments (argv[5], the job's options) is the only line.
check "the filter wrote its diagnostics" grep -q '\[Job [0-9]*\] \[Filter\] - ' "$CUPSFX_LOG"
leaks=$(pin_lines | grep -v '\] argv\[5\]=')
check "no log line but cupsd's argument list holds the PIN" test -z "$leaks" || printf '  %s\n' "$leaks"
cupsfx_stop >/dev/null 2>&1

# 2. LogLevel info: the PIN is in no log at all.
start_cups info
print_secure typed "Custom.$pin"
check "info: the typed PIN gives the secure-print ticket" test "$(ticket "$CUPSFX_OUTDIR/typed.prn")" = "$want"
leaks=$(pin_lines)
check "info: no log holds the PIN" test -z "$leaks" || printf '  %s\n' "$leaks"

exit $fail
