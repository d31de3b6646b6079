#!/bin/bash
# Who may use the server's control socket: a server run by root inside private
# network and mount namespaces (a private /run for its socket), its sub-commands run
# as root, as a user in the admin group (lpadmin) and as a user outside it
# (nobody); then a server of nobody's own, whose socket no other user reaches.
#   printer_app_local_access.sh APP SOURCE_DIR
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [ "${1:-}" != "--inside" ]; then
    [ $# -eq 2 ] || usage "APP SOURCE_DIR"
    need_root "(other users' sub-commands)"
    need_tools setpriv ipptool
    # Run as other users, who may not reach a python3 of root's own.
    [ -x /usr/bin/python3 ] || skip "no /usr/bin/python3"
    getent group lpadmin >/dev/null || skip "no group lpadmin"
    # shellcheck disable=SC2015  # either user missing skips
    getent passwd nobody >/dev/null && getent passwd daemon >/dev/null ||
        skip "no users nobody and daemon"
    enter_namespaces "$0" "$@"
fi
shift
app=$1 src=$2

# The socket, and the state of any server a sub-command would start, stay ours.
isolate /run /var/lib /var/spool
private_tls existing

make_work local KEEP_WORK
chmod 755 "$work"
# The other users' TMPDIR (where a server of theirs puts its socket) and a home.
mkdir -p "$work/tmp" "$work/out" "$work/nobody"
chmod 1777 "$work/tmp"
chmod 777 "$work/out"
chown nobody "$work/nobody"
doc=$work/doc.ps
cp "$src/examples/sample-8pages.ps" "$doc"
chmod 644 "$doc"

filter_root "$src"

netns=$(readlink /proc/self/ns/net)
user_server_pid=""
cleanup() {
    local pid
    stop_pid "$server_pid"
    stop_pid "$user_server_pid"
    # A server that a refused sub-command would start for its user, in this private
    # network namespace: the test's own.
    local exe
    for pid in /proc/[0-9]*; do
        pid=${pid#/proc/}
        [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" = "$netns" ] || continue
        IFS= read -r -d '' exe <"/proc/$pid/cmdline" 2>/dev/null
        [ "${exe##*/}" = obrenta-printer-app ] && kill "$pid" 2>/dev/null
    done
    remove_work
}

lpadmin_gid=$(getent group lpadmin | cut -d: -f3)
# as WHO COMMAND...: the command as root, as nobody in the group lpadmin, or as
# nobody in no group of the server's.
as() {
    local who=$1; shift
    case $who in
        root) env TMPDIR="$work/tmp" "$@" ;;
        admin) setpriv --reuid=nobody --regid=nogroup --groups="$lpadmin_gid" \
                   env TMPDIR="$work/tmp" HOME="$work/nobody" "$@" ;;
        user) setpriv --reuid=nobody --regid=nogroup --clear-groups \
                  env TMPDIR="$work/tmp" HOME="$work/nobody" "$@" ;;
        daemon) setpriv --reuid=daemon --regid=daemon --clear-groups env TMPDIR="$work/tmp" "$@" ;;
    esac
}
sock=/run/obrenta-printer-app.sock
# connect_as WHO PATH: what a client of WHO gets connecting to the socket at PATH
# ("connected", or connect's error: EACCES, ENOENT, ...).
connect_as() {
    as "$1" /usr/bin/python3 -c 'import errno, socket, sys
s = socket.socket(socket.AF_UNIX)
try:
    s.connect(sys.argv[1])
    print("connected")
except OSError as e:
    print(errno.errorcode.get(e.errno, e.errno))' "$2" 2>&1
}
# printers: the server's printers; never a sub-command that would start a server.
printers() {
    if kill -0 "$server_pid" 2>/dev/null; then "$app" printers 2>/dev/null | paste -sd, -
    else echo "(the server ended)"; fi
}
# booklet: p1's booklet-default, asked over IPP.
cat >"$work/booklet.test" <<'EOF'
{ OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes booklet-default
  DISPLAY booklet-default }
EOF
booklet() { ipptool -c "ipp://localhost:$port/ipp/print/p1" "$work/booklet.test" 2>/dev/null | sed -n 2p; }

port=8635
log=$work/server.log
start_server "$app" $port -o state-directory="$work/state" -o spool-directory="$work/spool" \
    -o log-file="$log" -o log-level=debug -o auth-service=none
check "the server listens on its socket and port $port" test -S $sock
# The socket is opened to the group once the main loop runs.
for _ in $(seq 50); do [ "$(stat -c %G $sock)" = lpadmin ] && break; sleep 0.1; done
check "the socket is root's and the group lpadmin's, mode 660 ($(stat -c '%a %U:%G' $sock))" \
    test "$(stat -c '%a %U:%G' $sock)" = "660 root:lpadmin"
check "root adds a printer" as root "$app" add -d p1 -v "file://$work/out" -m obrenta_790
check "root sets its default booklet" as root "$app" modify -d p1 -o booklet-default=left
check "the default reads back ($(booklet))" test "$(booklet)" = left

# Each row: a sub-command of a user outside the admin group, and what shows that it
# did nothing: the printers then (and the default booklet, below).
while IFS='|' read -r what args expected; do
    kill -0 "$server_pid" 2>/dev/null || break  # shut down by the row before
    # shellcheck disable=SC2086  # the row's words are the sub-command's arguments
    out=$(as user "$app" $args 2>&1)
    rc=$?
    check "nobody: '$what' is refused (exit $rc)" test "$rc" -ne 0
    # shellcheck disable=SC2016  # $1 is the inner shell's
    check "nobody: '$what' is told who may and how to print instead ($out)" bash -c \
        'grep -qF "takes commands from root and the group lpadmin only" <<<"$1" &&
         grep -qF "submit -u ipp://localhost:PORT/ipp/print/PRINTER" <<<"$1"' _ "$out"
    check "nobody: '$what' changed nothing ($(printers))" test "$(printers)" = "$expected"
done <<EOF
add a printer|add -d evil -v file://$work/out -m obrenta_790|p1
delete a printer|delete -d p1|p1
modify a printer|modify -d p1 -o booklet-default=right|p1
list the printers|printers|p1
shut the server down|shutdown|p1
EOF
check "nobody's modify left the default alone ($(booklet))" test "$(booklet)" = left
kill -0 "$server_pid" 2>/dev/null || { echo "FAIL the server still runs"; exit 1; }
check "nobody's sub-commands started no server of nobody's own" \
    test ! -e "$work/tmp/obrenta-printer-app$(id -u nobody).sock"

# Printing stays open to every local user, over IPP.
out=$(as user "$app" submit -u "ipp://localhost:$port/ipp/print/p1" -o job-name=by-nobody "$doc" \
    2>"$work/submit.err")
check "nobody prints over IPP with submit -u (job ${out:-none})" \
    grep -qxE '[0-9]+' <<<"$out"
for _ in $(seq 200); do
    grep -aqs '@PJL EOJ' "$work/out/by-nobody.prn" && break
    sleep 0.1
done
check "nobody's job is printed" grep -aqs '@PJL EOJ' "$work/out/by-nobody.prn"

check "a member of lpadmin adds a printer" as admin "$app" add -d p2 -v "file://$work/out" -m obrenta_790
check "root lists it ($(printers))" test "$(printers)" = "p1,p2"
check "a member of lpadmin changes a default" as admin "$app" modify -d p1 -o booklet-default=right
check "the default reads back ($(booklet))" test "$(booklet)" = right

# A server of nobody's own: its socket in nobody's TMPDIR is nobody's alone.
user_sock=$work/tmp/obrenta-printer-app$(id -u nobody).sock
as user "$app" server -o state-directory="$work/nobody/state" \
    -o spool-directory="$work/nobody/spool" -o log-file="$work/nobody/server.log" \
    -o server-port=8636 -o auth-service=none &
user_server_pid=$!
wait_listening 8636 "$user_sock"
check "nobody's server listens on $user_sock" test -S "$user_sock"
check "its socket is nobody's alone, mode 600 ($(stat -c '%a %U' "$user_sock"))" \
    test "$(stat -c '%a %U' "$user_sock")" = "600 nobody"
check "nobody's sub-commands reach nobody's server" as user "$app" printers
out=$(connect_as daemon "$user_sock")
check "another user (daemon) cannot connect to it ($out)" test "$out" = EACCES
out=$(connect_as user "$user_sock")
check "a client of nobody can ($out)" test "$out" = connected

if [ "$failures" -ne 0 ]; then
    echo "--- server log (errors)"; grep -v '^D' "$log" | tail -n 30
    exit 1
fi
