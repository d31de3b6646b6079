#!/bin/bash
# CUPS's own IPP conformance suites (ipp-1.1, ipp-2.0, ipp-everywhere) against the
# printer application, inside private network and mount namespaces (loopback only,
# tmpfs over /run, /var/lib and /var/spool). ipptool's exit status does not tell a
# failed include from a pass, so the [FAIL] and [SKIP] lines are counted: the test
# fails on any FAIL, and on any print test that did not run for a resolution and
# raster type the printer claims.
#   printer_app_ipptool.sh APP SOURCE_DIR
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [ "${1:-}" != "--inside" ]; then
    [ $# -eq 2 ] || usage "APP SOURCE_DIR"
    need_tools ipptool
    [ -f /usr/share/cups/ipptool/ipp-everywhere.test ] || skip "no ipptool suites"
    need_root "for the mount namespace"
    enter_namespaces "$0" "$@"
fi
shift
app=$1 src=$2

isolate /run /var/lib /var/spool
# The suites run as a client on the network runs them: from an address that is not
# the local host (PAPPL answers the local host without its TLS URIs), over TLS.
other=198.51.100.7
ip addr add "$other/32" dev lo
private_tls make
make_work ipptool PRINTERAPP_KEEP
filter_root "$src"
mkdir -p "$work/out"

# As root the application keeps its state and spool under /var: the tmpfs above.
port=8641
start_server "$app" $port -o log-file="$work/server.log" -o log-level="${PRINTERAPP_LOGLEVEL:-info}" \
    -o listen-hostname='*'
"$app" add -d p1 -v "file://$work/out" -m obrenta_790 || { echo "FAIL: no printer added"; exit 1; }
uri=ipps://$other:$port/ipp/print/p1

# printer_attr NAME: the printer's value of one attribute (ipptool's CSV).
printer_attr() {
    cat >"$work/gpa.test" <<T
{ NAME "attr" OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR keyword requested-attributes $1
  STATUS successful-ok
  DISPLAY $1 }
T
    ipptool -c "$uri" "$work/gpa.test" | sed -n 2p | tr -d '"'
}

# The samples: real ones for every resolution the printer claims; the suites name
# files for the others too, and ipptool stops at a FILE it cannot read even in a
# test it skips, so those get empty files, which a test that ran would fail on.
samples=$work/samples
read -r -a resolutions <<<"$(printer_attr pwg-raster-document-resolution-supported |
                              tr ',' '\n' | sed -n 's/^\([0-9]*\)dpi$/\1/p' | tr '\n' ' ')"
types=$(printer_attr pwg-raster-document-type-supported)
echo "printer claims raster resolutions ${resolutions[*]} dpi, types $types"
[ ${#resolutions[@]} -gt 0 ] || { echo "FAIL: no raster resolution"; exit 1; }
sh "$src/scripts/ipp-samples" "$samples" "${resolutions[@]}" >"$work/samples.log" 2>&1 ||
    { echo "FAIL: samples"; tail "$work/samples.log"; exit 1; }
suites="ipp-1.1 ipp-2.0 ipp-everywhere"
for suite in $suites; do cp "/usr/share/cups/ipptool/$suite.test" "$samples/"; done
placeholders=0
while read -r file; do
    [ -e "$samples/$file" ] && continue
    mkdir -p "$samples/$(dirname "$file")"
    : >"$samples/$file"
    placeholders=$((placeholders + 1))
done < <(sed -n 's/^[[:space:]]*FILE[[:space:]]\+\([^$][^[:space:]]*\).*/\1/p' "$samples"/*.test | sort -u)
echo "sample files: $(find "$samples" -type f -size +0 -name '*.pwg' | wc -l) raster, $placeholders empty"

# PAPPL answers printer-up-time 0 in the printer's first second; the suites want >0.
for _ in $(seq 50); do
    up=$(printer_attr printer-up-time)
    [ "${up:-0}" -gt 0 ] 2>/dev/null && break
    sleep 0.1
done

failures=0
cd "$samples" || exit 1
for suite in $suites; do
    ipptool -I -V 2.0 -tf document-a4.pdf "$uri" "$suite.test" >"$work/$suite.out" 2>&1
    echo "ipptool exit status $? for $suite"
done

# The counts, and the verdict on every FAIL and every skipped print test.
python3 - "$work" "$suites" "${resolutions[*]}" "$types" <<'PY' || failures=$((failures + 1))
import re, sys
work, suites, resolutions, types = sys.argv[1], sys.argv[2].split(), sys.argv[3].split(), sys.argv[4]
claimed_res = {r + "dpi" for r in resolutions}
claimed_types = {t.replace("_", "-") for t in types.split(",")}
# A fault of PAPPL 1.3.1 itself: it keeps job-hold-until-specified in a bit beyond the
# ones it copies into a response, so a held job answers with no job-state-reasons.
known = {("Print-Job with job-hold-until", ("EXPECTED: job-state-reasons",))}
bad = 0
for suite in suites:
    lines = open(f"{work}/{suite}.out", errors="replace").read().splitlines()
    counts = {"PASS": 0, "FAIL": 0, "SKIP": 0}
    known_seen = 0
    fatal = [l for l in lines if l.startswith("ipptool:")]
    for i, line in enumerate(lines):
        m = re.match(r"^\s{4}(\S.*?)\s+\[(PASS|FAIL|SKIP)\]$", line)
        if not m:
            continue
        name, verdict = m.group(1), m.group(2)
        counts[verdict] += 1
        if verdict == "FAIL":
            expected = []
            for detail in lines[i + 1:]:
                if not detail.startswith("        "):
                    break
                if detail.strip().startswith(("EXPECTED:", "GOT:")):
                    expected.append(detail.strip())
            if (name, tuple(e for e in expected if e.startswith("EXPECTED:"))) in known:
                known_seen += 1
                print(f"  {suite}: known PAPPL 1.3.1 fault: {name}: {'; '.join(expected)}")
            else:
                bad += 1
                print(f"  {suite}: FAIL {name}: {'; '.join(expected) or 'see the log'}")
        elif verdict == "SKIP" and name.startswith("Print "):
            r = re.match(r"^Print .* @ (\d+dpi), ([a-z0-9-]+)", name)
            if r and r.group(1) in claimed_res and r.group(2) in claimed_types:
                bad += 1
                print(f"  {suite}: a print test the printer claims was skipped: {name}")
    raster_runs = sum(1 for l in lines if re.match(r"^\s{4}Print .* @ \d+dpi, .*\[PASS\]$", l))
    print(f"{suite}: {counts['PASS']} passed, {counts['FAIL']} failed "
          f"({known_seen} of them the known PAPPL fault), {counts['SKIP']} skipped; "
          f"{raster_runs} raster print tests ran")
    for l in fatal:
        bad += 1
        print(f"  {suite}: {l}")
    if suite == "ipp-everywhere" and raster_runs == 0:
        bad += 1
        print("  ipp-everywhere: no raster print test ran")
sys.exit(1 if bad else 0)
PY

# What became of the jobs the suites sent: one that started and then aborted fails the
# test. A raster job the printer was too busy for (the suites send it again) ends
# aborted without having started: it has no time-at-processing.
cat >"$work/jobs.test" <<'T'
{ NAME "jobs" OPERATION Get-Jobs
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword which-jobs all
  ATTR keyword requested-attributes job-id,job-state,job-name,time-at-processing
  STATUS successful-ok
  DISPLAY job-id
  DISPLAY job-state
  DISPLAY job-name
  DISPLAY time-at-processing }
T
ipptool -c "$uri" "$work/jobs.test" >"$work/jobs.csv"
echo "jobs by state: $(tail -n +2 "$work/jobs.csv" | cut -d, -f2 | sort | uniq -c | tr -s ' \n' ' ')"
aborted=$(tail -n +2 "$work/jobs.csv" | awk -F, '$2 == "aborted" && $NF != "no-value"' | wc -l)
if [ "$aborted" -ne 0 ]; then
    echo "FAIL: $aborted jobs aborted after they started:"
    tail -n +2 "$work/jobs.csv" | awk -F, '$2 == "aborted" && $NF != "no-value"' | head -n 5
    grep -E '^E ' "$work/server.log" | head -n 5
    failures=$((failures + 1))
fi
# A raster document came out as the printer's job: ten pages under its PJL header.
prn=$work/out/document-a4.prn
pages=$(grep -ac '^%%Page:' "$prn" 2>/dev/null || true)
if [ "${pages:-0}" -ne 10 ] || ! grep -aqx '@PJL ENTER LANGUAGE = POSTSCRIPT' "$prn"; then
    echo "FAIL: the raster document-a4 printed ${pages:-0} pages (want 10) or no PJL"
    failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
    for suite in $suites; do echo "--- $suite"; grep -B2 -A8 '\[FAIL\]' "$work/$suite.out" | head -n 60; done
    exit 1
fi
echo "ok"
