#!/bin/bash
# Page overrides end to end, inside private network and mount namespaces: a job whose
# `overrides` would change its pages (two-sided for pages 2 and 3) is aborted with
# nothing printed, where it used to print all pages one-sided and report success;
# overrides that only name pages print as the job does without them.
#   printer_app_overrides.sh APP SOURCE_DIR
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [ "${1:-}" != "--inside" ]; then
    [ $# -eq 2 ] || usage "APP SOURCE_DIR"
    need_tools ipptool
    need_root "for the mount namespace"
    enter_namespaces "$0" "$@"
fi
shift
app=$1 src=$2

isolate /run /var/lib /var/spool
make_work overrides KEEP_WORK
filter_root "$src"
mkdir -p "$work/out"

port=8654
start_server "$app" $port -o log-file="$work/server.log" -o log-level=info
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
