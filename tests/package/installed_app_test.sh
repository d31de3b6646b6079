#!/bin/bash
# The packaged printer application, run as its system unit runs it, inside the
# namespaces of installed_test.sh (the package's files at their installed paths) and
# a mount namespace of its own with tmpfs over /run and /var/lib: its control socket
# and its state stay there. systemctl cannot start it here; the unit is checked by
# systemd-analyze and its ExecStart line is run as it stands.
#   installed_app_test.sh TMPDIR SOURCE_DIR
set -u
T=$1 src=$2
pkg=$T/pkg
app=/usr/sbin/obrenta-printer-app
unit=/usr/lib/systemd/system/obrenta-printer-app.service
work=$T/app
port=8000   # PAPPL's port for root when the unit names none

fail=0
check() {  # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; return 1; fi
}

mount -t tmpfs obrenta-app-run /run && mount -t tmpfs obrenta-app-state /var/lib ||
  { echo "FAIL: mounts"; exit 1; }
mkdir -p "$work/out"

server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
}
trap cleanup EXIT

check "the program is installed, executable" test -x "$app"
check "the PPD it looks for first is the package's model" \
  test "$(readlink -f /usr/share/obrenta-printer-app/790.ppd)" = /usr/share/ppd/obrenta/790.ppd
check "the PPD there is readable" test -r /usr/share/obrenta-printer-app/790.ppd
if command -v systemd-analyze >/dev/null; then
  # Also checks that ExecStart names an executable.
  out=$(systemd-analyze verify --man=no "$unit" 2>&1)
  check "systemd-analyze verify accepts the system unit${out:+: $out}" test -z "$out"
fi
exec_line=$(sed -n 's/^ExecStart=//p' "$unit")
check "ExecStart runs the packaged program's server ($exec_line)" \
  grep -qE "^$app server( |$)" <<<"$exec_line"
# systemd splits this line at blanks; so does the shell, for a line without quotes,
# specifiers or variables.
check "ExecStart has nothing the shell would read otherwise than systemd" \
  grep -qvE "[\"'\\\\%\$]" <<<"$exec_line"
check "the unit keeps its state where the program does (StateDirectory)" \
  grep -qx 'StateDirectory=obrenta-printer-app' "$unit"

# shellcheck disable=SC2086
$exec_line > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  [ -S /run/obrenta-printer-app.sock ] && (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
  sleep 0.1
done
check "the server listens on its control socket and on port $port" \
  test -S /run/obrenta-printer-app.sock
check "no printers yet" test -z "$("$app" printers 2>&1)"
# As the unit runs it: administrators by the packaged PAM service, of the group
# lpadmin, which alone with root reaches the control socket.
check "the server checks administrators with the packaged PAM service ($(grep -o 'Administrators: .*' "$work/server.log"))" \
  grep -qF "Administrators: PAM service 'obrenta-printer-app', group 'lpadmin'." "$work/server.log"
check "that service is the package's file" test -f /etc/pam.d/obrenta-printer-app
if getent group lpadmin >/dev/null; then
  for _ in $(seq 50); do
    [ "$(stat -c %G /run/obrenta-printer-app.sock)" = lpadmin ] && break
    sleep 0.1
  done
  check "the control socket is root's and lpadmin's ($(stat -c '%a %U:%G' /run/obrenta-printer-app.sock))" \
    test "$(stat -c '%a %U:%G' /run/obrenta-printer-app.sock)" = "660 root:lpadmin"
fi
check "a printer is added with the driver" \
  "$app" add -d obrenta790 -v "file://$work/out" -m obrenta_790
check "it is listed ($("$app" printers 2>&1 | tr '\n' ' '))" \
  test "$("$app" printers 2>&1)" = obrenta790
out=$("$app" autoadd 2>&1)
check "the autoadd sub-command is supported (${out:-no output})" \
  bash -c '! grep -qi "not supported" <<<"$1"' _ "$out"

# A job through the installed converters and filter: eight pages, the job header
# that only the packaged customization file makes.
check "a job is submitted" "$app" submit -d obrenta790 -t installed "$src/examples/sample-8pages.ps"
prn=$work/out/installed.prn
for _ in $(seq 300); do
  [ -s "$prn" ] && grep -aq '@PJL EOJ' "$prn" && break
  sleep 0.1
done
check "the printer job starts with the PJL job header" bash -c 'head -n 1 "$1" | grep -aq "@PJL JOB"' _ "$prn"
check "the printer job has 8 pages ($(grep -ac '^%%Page: ' "$prn" 2>/dev/null))" \
  test "$(grep -ac '^%%Page: ' "$prn" 2>/dev/null)" = 8

check "the server shuts down" "$app" shutdown
for _ in $(seq 100); do [ -d "/proc/$server_pid" ] || break; sleep 0.05; done
wait "$server_pid" 2>/dev/null
server_pid=
check "the printer is saved in the state directory" \
  grep -q 'obrenta790' /var/lib/obrenta-printer-app/state

# Purging removes everything the application made under /var: compare what it
# made with what the package's postrm removes, then run that purge.
made=$(find /var/lib /var/spool /var/cache -maxdepth 1 -name 'obrenta-printer-app*' 2>/dev/null | sort)
check "the application made its state and spool (${made//$'\n'/ })" \
  test "$made" = "/var/lib/obrenta-printer-app
/var/spool/obrenta-printer-app"
listed=$(sed -n 's/^ *for path in \(.*\); do$/\1/p' "$T/control/postrm" | tr -d "'" | tr ' ' '\n' |
  grep obrenta-printer-app | sort)
check "postrm's purge names exactly those (${listed//$'\n'/ })" test "$listed" = "$made"
check "postrm purge" env DPKG_MAINTSCRIPT_PACKAGE=obrenta-790 DPKG_MAINTSCRIPT_NAME=postrm \
  DPKG_MAINTSCRIPT_ARCH="$(dpkg --print-architecture)" DPKG_ROOT= "$T/control/postrm" purge
for p in $made; do
  check "purged: no $p" test ! -e "$p"
done

[ "$fail" = 0 ] || { echo "--- server log"; grep -v '^D' "$work/server.log" | tail -n 30; }
exit $fail
