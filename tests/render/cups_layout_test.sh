#!/bin/bash
# Layouts printed through a private, real cupsd: jobs submitted with lp (so without
# the page-total option, and as CUPS pstops output), captured from the file backend,
# rendered with scripts/preview and read sheet by sheet by the render harness:
# 4-up behind a blank front cover, 2-up with printed interleave sheets, a one-up
# job turned by 180 degrees behind a printed front cover, a 6-page booklet in every
# binding, and a 2x2 poster of a one-page job (page-ranges=1 of a longer document),
# upright and turned (cups_cases.py lists them).
#   cups_layout_test.sh FILTER_BINARY SOURCE_DIR
set -u
filter_bin=$1
src=$2
here=$(cd "$(dirname "$0")" && pwd)
cases="python3 $here/cups_cases.py"

if [ "$(id -u)" != 0 ] || ! getent passwd lp >/dev/null || [ ! -x /usr/sbin/cupsd ]; then
  echo "SKIP: needs root, user lp and cupsd"; exit 77
fi
for t in gs pdftotext lp lpadmin; do
  command -v "$t" >/dev/null || { echo "SKIP: needs $t"; exit 77; }
done

# cupsd runs filters as lp: everything on the way must be traversable by lp.
export CUPSFX_BASE=$(mktemp -d /tmp/obrenta-render-cups-XXXXXX)
chmod 0755 "$CUPSFX_BASE"
export CUPSFX_SETENV="OBRENTA_ROOT=@CUPSFX_DIR@/root
LSAN_OPTIONS=suppressions=@CUPSFX_DIR@/lsan.supp"
# shellcheck source=../integration/cups-fixture.sh
. "$src/tests/integration/cups-fixture.sh"

cleanup() { cupsfx_stop >/dev/null 2>&1; rm -rf "$CUPSFX_BASE"; }
trap cleanup EXIT

cupsfx_start >/dev/null || { echo "FAIL: cupsd did not start"; exit 1; }
cp "$src/tests/lsan.supp" "$CUPSFX_DIR/lsan.supp" && chmod 0644 "$CUPSFX_DIR/lsan.supp"
root=$CUPSFX_DIR/root
mkdir -p "$root/private/var/spool/cups/tmp" "$root/Library/Printers/OBRENTA/790/Plist"
chmod 1777 "$root/private/var/spool/cups/tmp"
cp "$src/examples/FilterCustomize.plist" "$root/Library/Printers/OBRENTA/790/Plist/"
chmod -R a+rX "$root"
cupsfx_install_filter "$filter_bin" psToQXZovPS

work=$CUPSFX_BASE/work
mkdir -p "$work" && chmod 0755 "$work"
fail=0
# Every job is submitted first (each to its own queue, so cupsd runs them side by
# side), then each is waited for and checked, the checks in the background.
declare -A job opts_of
for c in $($cases list); do
  doc=$work/$c.ps
  $cases doc "$c" "$doc" && chmod 0644 "$doc" || { echo "FAIL: $c: no document"; fail=1; continue; }
  cupsfx_add_queue "q-$c" "$src/examples/790.ppd" "file://$CUPSFX_OUTDIR/$c.prn" \
    || { echo "FAIL: $c: queue"; fail=1; continue; }
  opts=()
  while read -r o; do opts+=(-o "$o"); done < <($cases options "$c")
  job[$c]=$(cupsfx_lp -d "q-$c" "${opts[@]}" "$doc")
  opts_of[$c]="${opts[*]}"
done
pids=()
for c in $($cases list); do
  [ -n "${job[$c]:-}" ] || continue
  id=${job[$c]}
  state=$(cupsfx_wait_job "$id" 60); rc=$?
  if [ "$rc" != 0 ]; then
    echo "FAIL: $c: job $id did not complete ($state)"
    cupsfx_job_log "$id" | grep -v 'envp\|argv' | tail -n 20
    fail=1; continue
  fi
  (
    if out=$($cases check "$c" "$work/$c.ps" "$CUPSFX_OUTDIR/$c.prn" "$src"); then
      echo "ok: $c (job $id)"
    else
      printf 'FAIL: %s (job %s, options: %s)\n%s\n' "$c" "$id" "${opts_of[$c]}" "$out"
      exit 1
    fi
  ) > "$work/$c.result" &
  pids+=("$!:$c")
done
for p in "${pids[@]}"; do
  wait "${p%%:*}" || fail=1
  cat "$work/${p#*:}.result"
done
exit $fail
