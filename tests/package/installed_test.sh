#!/bin/bash
# The unpacked package at its installed paths, inside the private mount and network
# namespaces that deb_package_test.sh made: its usr/lib, usr/sbin, usr/share and etc
# are laid over the machine's (read-only overlays), its var/spool is bound over
# /var/spool and its share/ppd over /usr/share/ppd, so that cupsd, cups-driverd, the
# filter and the helper find its files exactly where dpkg puts them (the filter, by
# the default root compiled into it). The machine's own files stay as they are: the
# mounts end with the namespace.
#   installed_test.sh TMPDIR SOURCE_DIR OUTER_MOUNT_NAMESPACE
set -u
T=$1 src=$2 outer_ns=$3
pkg=$T/pkg
model=lsb/usr/obrenta/790.ppd
root=/usr/lib/obrenta
macos="$root/Library/Application Support/OBRENTA/790/Helpers/790Helper.app/Contents/MacOS"

if [ "$(readlink /proc/self/ns/mnt)" = "$outer_ns" ]; then
  echo "FAIL: not in a mount namespace of its own; nothing is bound"; exit 1
fi
[ -d /usr/share/ppd ] || { echo "SKIP: no /usr/share/ppd to bind the package's PPDs over"; exit 77; }
ip link set lo up
mount -t overlay obrenta-usr-lib -o "lowerdir=$pkg/usr/lib:/usr/lib" /usr/lib &&
  mount -t overlay obrenta-usr-sbin -o "lowerdir=$pkg/usr/sbin:/usr/sbin" /usr/sbin &&
  mount -t overlay obrenta-usr-share -o "lowerdir=$pkg/usr/share:/usr/share" /usr/share &&
  mount -t overlay obrenta-etc -o "lowerdir=$pkg/etc:/etc" /etc &&
  mount --bind "$pkg/var/spool" /var/spool &&
  mount --bind "$pkg/usr/share/ppd" /usr/share/ppd || { echo "FAIL: mounts"; exit 1; }

fail=0
check() {  # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; return 1; fi
}

service_pid=
export CUPSFX_BASE=$T/fixture
mkdir -m 0755 "$CUPSFX_BASE"
unset CUPSFX_SETENV CUPSFX_PASSENV   # no SetEnv: the package must work without one
# shellcheck source=../integration/cups-fixture.sh
. "$src/tests/integration/cups-fixture.sh"
cleanup() {
  cupsfx_stop >/dev/null 2>&1
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null
    for _ in $(seq 1 100); do [ -d "/proc/$service_pid" ] || break; sleep 0.02; done
  fi
}
trap cleanup EXIT

# The maintainer script makes the spool directory that the root's link names. It
# runs with the environment dpkg gives it, for a first install.
check "postinst configure" env DPKG_MAINTSCRIPT_PACKAGE=obrenta-790 DPKG_MAINTSCRIPT_NAME=postinst \
  DPKG_MAINTSCRIPT_ARCH="$(dpkg --print-architecture)" DPKG_ROOT= "$T/control/postinst" configure
check "spool directory root:lp 1770 ($(stat -c '%U:%G %a' /var/spool/obrenta))" \
  test "$(stat -c '%U:%G %a' /var/spool/obrenta)" = "root:lp 1770"
check "the root's spool path leads there" \
  test "$(readlink -f $root/private/var/spool/cups/tmp)" = /var/spool/obrenta
check "the root's customization file is the conffile in /etc" \
  test "$(readlink -f $root/Library/Printers/OBRENTA/790/Plist/FilterCustomize.plist)" = \
       /etc/obrenta/790/FilterCustomize.plist
check "user lp writes there" runuser -u lp -- sh -c \
  'f=/usr/lib/obrenta/private/var/spool/cups/tmp/probe.$$ && : > "$f" && rm "$f"'
if command -v systemd-analyze >/dev/null; then
  # Also checks that ExecStart names an executable: the packaged service.
  check "systemd-analyze verify accepts the units" systemd-analyze verify --man=no \
    "$pkg/usr/lib/systemd/user/obrenta-790.socket" "$pkg/usr/lib/systemd/user/obrenta-790.service"
fi

cupsfx_start >/dev/null || { echo "FAIL: cupsd did not start"; exit 1; }
# The fixture's ServerBin links the machine's filters; the package's filter joins them.
ln -sfn "$pkg/usr/lib/cups/filter/psToQXZovPS" "$CUPSFX_FILTERDIR/psToQXZovPS"

nick=$(sed -n 's/^\*NickName: *"\(.*\)"\r\{0,1\}$/\1/p' "$pkg/usr/share/ppd/obrenta/790.ppd")
models=$(lpinfo -h "$CUPSFX_SOCK" -m 2>&1)
check "lpinfo -m lists \"$model $nick\"" grep -qxF "$model $nick" <<<"$models" ||
  grep -i obrenta <<<"$models"
# A printer that reports its IEEE 1284 device ID finds its model by it (as CUPS's
# printer setup and the printer application's auto-add look it up); a different
# model's ID does not.
while read -r devid want; do
  found=$(lpinfo -h "$CUPSFX_SOCK" --device-id "$devid" -m 2>&1 | grep -cxF "$model $nick")
  check "lpinfo --device-id '$devid' -m: model listed $found times" test "$found" = "$want"
done <<EOT
MFG:OBRENTA;MDL:790;CMD:PJL,POSTSCRIPT; 1
MFG:OBRENTA;MDL:790; 1
MFG:OBRENTA;MDL:9999; 0
EOT
out=$(lpadmin -h "$CUPSFX_SOCK" -p booklet -E -v "file://$CUPSFX_OUTDIR/booklet.prn" \
        -m "$model" -o printer-error-policy=abort-job 2>&1)
check "lpadmin -m $model makes a queue" test $? = 0 || printf '%s\n' "$out"
check "the queue's PPD is the package's model" \
  grep -qF "*NickName: \"$nick\"" "$CUPSFX_DIR/etc/ppd/booklet.ppd"

# A booklet through the package's filter: it spools into /var/spool/obrenta and reads
# the ticket settings from the packaged customization file, both under its default root.
title="Booklet from the package"
id=$(cupsfx_lp -d booklet -t "$title" -o QXDuplex=BookletL -o QXCollate=true -o JobNameType=2 \
       "$src/examples/sample-8pages.ps")
state=$(cupsfx_wait_job "$id" 60); rc=$?
check "booklet job $id completed ($state)" test "$rc" = 0 ||
  cupsfx_job_log "$id" | grep -E '^[EW] |psToQXZovPS|ERROR' | grep -v 'envp\|argv' | tail -n 20
log=$(cupsfx_job_log "$id")
check "cupsd ran the package's filter" grep -qF "Started filter $CUPSFX_FILTERDIR/psToQXZovPS " <<<"$log"
check "the filter's environment is logged" grep -qF 'envp[0]=' <<<"$log"
check "the filter's environment has no OBRENTA_ROOT" bash -c '! grep -q "envp.*OBRENTA_ROOT"' <<<"$log"
prn=$CUPSFX_OUTDIR/booklet.prn
check "ticket: the job's title" grep -aqxF "@PJL SET JOBNAME=\"$title\"" "$prn"
check "ticket: collation" grep -aqxF '@PJL SET COLLATE=ON' "$prn"
# Eight pages fold into one sheet per four: four sheet sides of two scaled halves.
sides=$(grep -ac '^%%Page: ' "$prn")
halves=$(grep -aEc '^[0-9.]+ [0-9.]+ translate [0-9.]+ [0-9.]+ scale$' "$prn")
check "a booklet: 4 sides of 2 halves (got $sides sides, $halves halves)" test "$sides:$halves" = 4:8
check "no spool file left" test -z "$(ls -A /var/spool/obrenta)"

# OBRENTA_ROOT still overrides the compiled-in root, and an empty one does not.
# Columns: environment, exit status, whether the PJL job header (which only the
# customization file makes) is there. The other root has a spool directory only.
alt=$T/alt-root
mkdir -p "$alt/private/var/spool/cups/tmp"
while read -r envarg want_rc want_header; do
  env "$envarg" PPD="$CUPSFX_DIR/etc/ppd/booklet.ppd" "$pkg/usr/lib/cups/filter/psToQXZovPS" \
    1 user title 1 "QXDuplex=BookletL" "$src/examples/sample-8pages.ps" > "$T/hand.prn" 2>/dev/null
  rc=$?
  header=no; head -n 1 "$T/hand.prn" | grep -aq '@PJL JOB' && header=yes
  check "filter by hand, $envarg: status $rc, header $header" test "$rc:$header" = "$want_rc:$want_header"
done <<EOT
-uOBRENTA_ROOT 0 yes
OBRENTA_ROOT= 0 yes
OBRENTA_ROOT=$alt 0 no
OBRENTA_ROOT=$T/no-such-root 1 no
EOT

# The packaged helper, at its installed path, starts the packaged service beside it.
mkdir -m 0700 "$T/service"
sock=$T/service/obrenta.sock
reply=$(OBRENTA_SERVICE_SOCKET=$sock "$macos/790Helper" IsFilePathWritable_XPC "$T/service/probe")
for p in /proc/[0-9]*; do
  [ "$(readlink "$p/exe" 2>/dev/null)" = "$macos/ZovServiceXPC" ] &&
    tr '\0' '\n' < "$p/environ" 2>/dev/null | grep -qxF "OBRENTA_SERVICE_SOCKET=$sock" &&
    service_pid=${p#/proc/}
done
check "the helper answers through the service ($reply)" test "$reply" = "IsFilePathWritable_XPC=TRUE"
check "the service runs from the package's place (pid ${service_pid:-none})" test -n "$service_pid"

# The printer application, last: its purge removes the spool directory too.
cleanup
service_pid=
unshare -m --propagation private bash "$src/tests/package/installed_app_test.sh" "$T" "$src" || fail=1

exit $fail
