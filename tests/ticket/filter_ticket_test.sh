#!/bin/bash
# Runs the filter over a one-page job with an Offset feature section, under a
# customization file of two PJL options (QXCollate, JobNameType) and the Offset
# feature, and compares the printer job byte for byte; then without a usable
# customization file, where the job must pass without a PJL job or ticket of the
# filter's.
# Usage: filter_ticket_test.sh FILTER PPD FIXTURE_DIR
set -u
filter=$1 ppd=$2 fixtures=$3
root=$(mktemp -d /tmp/ticket-filter.XXXXXX) || exit 1
trap 'rm -rf "$root"' EXIT
plistdir="$root/Library/Printers/OBRENTA/790/Plist"
mkdir -p "$plistdir"
options='QXCollate=True JobNameType=2 com.apple.print.JobInfo.PMJobName=Report com.apple.print.JobInfo.PMJobOwner=alice Offset=true'
failures=0

# A job printed without a usable customization file says so, once.
no_tables="WARNING: the printer's customization file is missing or unreadable; printing without a job ticket."

run() {  # run NAME EXPECTED_FILE [EXPECTED_STDERR_LINE]
    local name=$1 expected=$2 want_err=${3:-}
    OBRENTA_ROOT=$root PPD=$ppd "$filter" 7 alice title 1 "$options" "$fixtures/offset-feature-page.ps" \
        >"$root/out" 2>"$root/err"
    local rc=$?
    if [ $rc -ne 0 ] || [ "$(cat "$root/err")" != "$want_err" ] || ! cmp -s "$root/out" "$expected"; then
        echo "FAIL $name: exit $rc, stderr:"; cat "$root/err"
        echo "got:"; od -c "$root/out" | head -40
        echo "expected:"; od -c "$expected" | head -40
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

cp "$fixtures/collate-jobname-offset.plist" "$plistdir/FilterCustomize.plist"
run "collate, job name and offset" "$fixtures/offset-feature-page-collate-jobname-offset.prn"

rm -f "$plistdir/FilterCustomize.plist"
run "no customization file" "$fixtures/offset-feature-page.ps" "$no_tables"

head -c 3000 /dev/urandom >"$plistdir/FilterCustomize.plist"
run "garbage customization file" "$fixtures/offset-feature-page.ps" "$no_tables"

printf 'bplist00\0\1\2' >"$plistdir/FilterCustomize.plist"
run "broken binary customization file" "$fixtures/offset-feature-page.ps" "$no_tables"

# 700 category rows of 700 copies of one name: 490,000 records of one ticket line
# before the tables had a budget; now refused like any unusable file.
{
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
    printf '<key>Reserve</key><dict><key>PDEName</key><array>'
    for ((i = 0; i < 700; i++)); do printf '<string>Output</string>'; done
    printf '</array><key>JobTicketName</key><dict><key>Output</key><array>'
    for ((i = 0; i < 700; i++)); do printf '<string>QXCollate</string>'; done
    printf '</array></dict></dict><key>PDL_Compornents</key><dict><key>Output</key><dict>'
    printf '<key>QXCollate</key><dict><key>PDL_Type</key><string>PJL</string>'
    printf '<key>Syntax</key><array><dict><key>Value</key><string>true</string>'
    printf '<key>Argument</key><array/><key>String</key><string>@PJL SET COLLATE=ON\\n</string>'
    printf '</dict></array></dict></dict></dict></dict></plist>\n'
} >"$plistdir/FilterCustomize.plist"
run "customization file past the tables' budget" "$fixtures/offset-feature-page.ps" "$no_tables"

exit $((failures > 0))
