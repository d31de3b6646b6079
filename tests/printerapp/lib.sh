#!/bin/bash
# lib.sh - what the printer application's end-to-end scripts share: their private
# namespaces, the work directory and the exit trap, the checks, the server, and the
# ipptool requests about jobs. Sourced by bash, never run.
#
# A script runs twice: first as called, where it checks what it needs and re-runs
# itself inside private network and mount namespaces; then there with --inside first:
#
#   . "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
#   if [ "${1:-}" != "--inside" ]; then
#       [ $# -eq 2 ] || usage "APP SOURCE_DIR"
#       need_tools ipptool
#       enter_namespaces "$0" "$@"
#   fi
#   shift
#   isolate /run; private_tls existing
#   make_work NAME KEEP_VARIABLE; filter_root "$src"
#   start_server "$app" PORT -o log-file="$work/server.log" ...
#   check "what holds" COMMAND...
#
# It keeps its state in the script's globals: work, server_pid, pids (helpers the
# script starts, stopped before the server), failures (the checks that failed).

# usage ARGUMENTS: the script's synopsis on stderr, and exit 2.
usage() {
    echo "usage: $0 $*" >&2
    exit 2
}

# skip WHY: the test cannot run here; ctest counts exit 77 as skipped.
skip() {
    echo "SKIP: $*"
    exit 77
}

need_tools() {  # need_tools TOOL...: skip unless each TOOL is on PATH
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || skip "no $tool"
    done
}

need_root() {  # need_root WHY: skip with "needs root WHY" unless run by root
    [ "$(id -u)" = 0 ] || skip "needs root $*"
}

# enter_namespaces SCRIPT ARGUMENTS...: runs SCRIPT --inside ARGUMENTS... in place of
# this process, inside new network and mount namespaces: as root, or as the root of a
# user namespace of its own for anybody else. Skips where neither can be made.
enter_namespaces() {
    local script=$1
    shift
    if [ "$(id -u)" = 0 ]; then
        unshare --net --mount -- true 2>/dev/null || skip "no unshare -n"
        exec unshare --net --mount -- bash "$script" --inside "$@"
    fi
    unshare --user --map-root-user --net --mount -- true 2>/dev/null ||
        skip "needs root or user namespaces"
    exec unshare --user --map-root-user --net --mount -- bash "$script" --inside "$@"
}

# isolate DIR...: inside the namespaces, the loopback up (the only device there) and
# a fresh tmpfs over each DIR. /run holds the server's control socket, which PAPPL's
# sub-commands look for (and start a server of their own without); as root the server
# keeps its state and spool under /var/lib and /var/spool. unshare makes the mounts
# private itself; said again so that no tmpfs here can reach the machine's own mounts
# under an unshare that would keep their propagation.
isolate() {
    local dir
    ip link set lo up
    mount --make-rprivate /
    for dir in "$@"; do mount -t tmpfs tmpfs "$dir"; done
}

# private_tls existing|make: the TLS credentials PAPPL makes on first use, where CUPS
# keeps them (/etc/cups/ssl), stay in a tmpfs of the test's: an existing /etc/cups/ssl
# only, or one made on a tmpfs over /etc/cups where there is none (a server run by
# root would make it on the machine's own /etc). Status 1 when there is no /etc/cups
# to make it in.
private_tls() {
    if [ -d /etc/cups/ssl ]; then
        mount -t tmpfs tmpfs /etc/cups/ssl
    elif [ "$1" != make ]; then
        return 0
    elif [ -d /etc/cups ]; then
        mount -t tmpfs tmpfs /etc/cups && mkdir /etc/cups/ssl
    else
        return 1
    fi
}

# make_work NAME [KEEP_VARIABLE]: a fresh directory /tmp/printerapp-NAME.XXXXXX in
# $work, and the exit trap (cleanup) that stops what the script started and removes
# the directory, or keeps it and says so when the environment sets KEEP_VARIABLE.
make_work() {
    work=$(mktemp -d "/tmp/printerapp-$1.XXXXXX") || exit 1
    keep_variable=${2:-}
    trap cleanup EXIT
}
keep_variable=""
server_pid=""
pids=()

# stop_pid PID [SECONDS]: SIGTERM to PID, one the script started, and its end waited
# for; SIGKILL when SECONDS are given and it still runs after them. Nothing for "".
stop_pid() {
    local pid=$1 grace=${2:-}
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null
    if [ -n "$grace" ]; then
        for _ in $(seq $((grace * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
}

stop_started() {  # the helpers in pids, then the server
    local pid
    for pid in "${pids[@]}"; do stop_pid "$pid"; done
    stop_pid "$server_pid"
}

remove_work() {
    if [ -n "$keep_variable" ] && [ -n "${!keep_variable:-}" ]; then
        echo "kept $work"
    else
        rm -rf "$work"
    fi
}

# cleanup: the exit trap. A script that starts more, or must stop it otherwise,
# defines its own from stop_pid, stop_started and remove_work.
cleanup() {
    stop_started
    remove_work
}

# filter_root SOURCE_DIR: the filter's own tree (its spool and its customisation
# file) under $work/root, as OBRENTA_ROOT for the server and its filters.
filter_root() {
    export OBRENTA_ROOT=$work/root
    mkdir -p "$OBRENTA_ROOT/private/var/spool/cups/tmp" "$OBRENTA_ROOT/Library/Printers/OBRENTA/790/Plist"
    cp "$1/examples/FilterCustomize.plist" "$OBRENTA_ROOT/Library/Printers/OBRENTA/790/Plist/"
}

failures=0
check() {  # check DESCRIPTION COMMAND...: "ok" or "FAIL" and DESCRIPTION, by COMMAND's status
    local what=$1
    shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

# wait_listening PORT [SOCKET]: back once a server listens on SOCKET (the control
# socket in /run) and on 127.0.0.1:PORT, or after some ten seconds, when the checks
# that follow tell what went wrong. A sub-command run before would find no server
# and start one of its own.
wait_listening() {
    local port=$1 sock=${2:-/run/obrenta-printer-app.sock}
    for _ in $(seq 100); do
        [ -S "$sock" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.1
    done
}

# start_server APP PORT OPTION...: APP's server on PORT in the background with the
# given -o options, its pid in server_pid; back once it listens.
start_server() {
    local app=$1 port=$2
    shift 2
    "$app" server "$@" -o server-port="$port" &
    server_pid=$!
    wait_listening "$port"
}

# submit_job URI NAME FORMAT FILE [ATTRIBUTE...]: a Print-Job of FILE named NAME by
# the user "tester", each ATTRIBUTE ("TYPE NAME VALUE") a job attribute; prints the
# new job's id, nothing when the printer refuses it. The answers go to
# $work/ipptool.log too.
submit_job() {
    local target=$1 name=$2 format=$3 file=$4 line
    shift 4
    local t=$work/submit-$name.test
    {
        echo "{ NAME \"print $name\" OPERATION Print-Job"
        echo "  GROUP operation-attributes-tag"
        echo "  ATTR charset attributes-charset utf-8"
        echo "  ATTR naturalLanguage attributes-natural-language en"
        echo "  ATTR uri printer-uri \$uri"
        echo "  ATTR name requesting-user-name tester"
        echo "  ATTR name job-name $name"
        echo "  ATTR mimeMediaType document-format $format"
        [ $# -gt 0 ] && echo "  GROUP job-attributes-tag"
        for line in "$@"; do echo "  ATTR $line"; done
        echo "  FILE $file"
        echo "  STATUS successful-ok"
        echo "  DISPLAY job-id }"
    } >"$t"
    ipptool -c "$target" "$t" | tee -a "$work/ipptool.log" | sed -n '2p'
}

# job_request OPERATION URI ID [ATTRIBUTE]: a job operation as the job's owner, with
# ipptool's status; prints ipptool's CSV of ATTRIBUTE (a heading, then the value).
job_request() {
    local t=$work/job-$1-${4:-none}.test
    cat >"$t" <<T
{ NAME "job" OPERATION $1
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR integer job-id $3
  ATTR name requesting-user-name tester
  STATUS successful-ok
  ${4:+DISPLAY $4} }
T
    ipptool -c "$2" "$t" 2>>"$work/ipptool.log"
}

# ended_job_attr URI ID ATTRIBUTE [SECONDS]: the job's ATTRIBUTE once it has ended
# (completed, aborted or canceled), or as it is when SECONDS (60) have passed;
# nothing for an empty ID.
ended_job_attr() {
    local target=$1 id=$2 name=$3 until=$((SECONDS + ${4:-60})) state
    [ -n "$id" ] || return 0
    while :; do
        state=$(job_request Get-Job-Attributes "$target" "$id" job-state | sed -n 2p)
        case $state in completed | aborted | canceled) break ;; esac
        [ "$SECONDS" -lt "$until" ] || break
        sleep 0.1
    done
    if [ "$name" = job-state ]; then
        echo "$state"
    else
        job_request Get-Job-Attributes "$target" "$id" "$name" | sed -n 2p
    fi
}

# pages FILE: the %%Page comments of a printer job, 0 when there is no such file.
pages() {
    [ -f "$1" ] || { echo 0; return; }
    grep -ac '^%%Page:' "$1" || true
}

has_line() { grep -aqxF -- "$2" "$1"; }  # has_line FILE LINE: LINE is one of FILE's lines
