#!/bin/bash
# Page overrides end to end, inside private network and mount namespaces: a job whose
# `overrides` would change its pages (two-sided for pages 2 and 3) is aborted with
# nothing printed, where it used to print all pages one-sided and report success;
# overrides that only name pages print as the job does without them.
#   printer_app_overrides.sh APP SOURCE_DIR
set -uo pipefail

if [ "${1:-}" != "--inside" ]; then
    [ $# -eq 2 ] || { echo "usage: $0 APP SOURCE_DIR" >&2; exit 2; }
    command -v ipptool >/dev/null || { echo "SKIP: no ipptool"; exit 77; }
    [ "$(id -u)" = 0 ] || { echo "SKIP: needs root for the mount namespace"; exit 77; }
    unshare --net --mount -- true 2>/dev/null || { echo "SKIP: no unshare -n"; exit 77; }
    exec unshare --net --mount -- bash "$0" --inside "$@"
fi
shift
app=$1 src=$2

ip link set lo up
mount --make-rprivate /
for dir in /run /var/lib /var/spool; do mount -t tmpfs tmpfs "$dir"; done

work=$(mktemp -d /tmp/printerapp-overrides.XXXXXX)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
    [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

export OBRENTA_ROOT=$work/root
mkdir -p "$OBRENTA_ROOT/private/var/spool/cups/tmp" "$OBRENTA_ROOT/Library/Printers/OBRENTA/790/Plist" \
         "$work/out"
cp "$src/examples/FilterCustomize.plist" "$OBRENTA_ROOT/Library/Printers/OBRENTA/790/Plist/"

port=8654
"$app" server -o log-file="$work/server.log" -o log-level=info -o server-port=$port &
server_pid=$!
for _ in $(seq 100); do
    [ -S /run/obrenta-printer-app.sock ] && (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
    sleep 0.1
done
"$app" add -d p1 -v "file://$work/out" -m obrenta_790 >"$work/add.log" 2>&1 ||
    { echo "FAIL no printer added"; cat "$work/add.log"; exit 1; }
uri=ipp://localhost:$port/ipp/print/p1

# print NAME [OVERRIDES-MEMBERS]: the job's final state (waits up to 60 s).
print() {
    local overrides=""
    [ -n "${2:-}" ] && overrides="GROUP job-attributes-tag ATTR collection overrides { $2 }"
    cat >"$work/print.test" <<T
{ NAME "print" OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR name requesting-user-name tester
  ATTR name job-name $1
  ATTR mimeMediaType document-format application/postscript
  $overrides
  FILE $src/examples/sample-8pages.ps
  STATUS successful-ok
  DISPLAY job-id }
{ NAME "wait" OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR integer job-id \$job-id
  ATTR name requesting-user-name tester
  STATUS successful-ok
  EXPECT job-state WITH-VALUE >6 REPEAT-LIMIT 600 REPEAT-NO-MATCH
  DISPLAY job-state }
T
    ipptool -c "$uri" "$work/print.test" | tail -n 1 | tr -d '"'
}

# The cases: name | overrides members | final state | printed
while IFS='|' read -r name members want printed; do
    got=$(print "$name" "$members")
    check "$name: $want (got $got)" test "$got" = "$want"
    if [ "$printed" = yes ]; then
        check "$name: printed" test -s "$work/out/$name.prn"
    else
        check "$name: nothing printed" test ! -s "$work/out/$name.prn"
    fi
done <<'CASES'
plain||completed|yes
pages-only|MEMBER integer document-number 1 MEMBER rangeOfInteger pages 2-3|completed|yes
two-sided-pages|MEMBER integer document-number 1 MEMBER rangeOfInteger pages 2-3 MEMBER keyword sides two-sided-long-edge|aborted|no
CASES
check "the log names the override" grep -q 'overrides with sides' "$work/server.log"
check "pages-only prints as plain" cmp -s "$work/out/pages-only.prn" "$work/out/plain.prn"

if [ "$failures" -ne 0 ]; then
    echo "--- server log"; tail -n 30 "$work/server.log"
    exit 1
fi
echo "all passed"
