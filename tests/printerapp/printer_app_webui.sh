#!/bin/bash
# The web interface in a real browser: headless Chromium against the server inside a
# private network namespace (loopback only) with a private /run. The printing
# defaults page must show every vendor attribute and each of its keyword values by
# the label of the strings file, not by its IPP name; the Add Printer page must take
# a host name, add the printer it names and keep the server alive.
#   printer_app_webui.sh APP SOURCE_DIR [SCREENSHOT_DIR]
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [ "${1:-}" != "--inside" ]; then
    [ $# -ge 2 ] || usage "APP SOURCE_DIR [SCREENSHOT_DIR]"
    need_tools chromium ipptool curl python3
    enter_namespaces "$0" "$@"
fi
shift
app=$1 src=$2 shots=${3:-}

isolate /run
private_tls existing
make_work webui

port=8671
base=http://localhost:$port
start_server "$app" $port -o state-directory="$work/state" -o spool-directory="$work/spool" \
    -o log-file="$work/server.log" -o log-level=debug -o auth-service=none
mkdir -p "$work/out"
check "a printer is added with the driver" "$app" add -d p1 -v "file://$work/out" -m obrenta_790

browser() {  # browser ARGS... URL: headless Chromium with a profile of its own
    timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run \
        --user-data-dir="$work/chrome" "$@" 2>>"$work/chromium.log"
}

# The vendor attributes as the printer lists them (job-creation-attributes-supported
# after page-ranges, the last standard one) with their supported values.
cat >"$work/attrs.test" <<'T'
{ NAME "attributes" OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes all
  STATUS successful-ok }
T
ipptool -tv "ipp://localhost:$port/ipp/print/p1" "$work/attrs.test" >"$work/attrs.txt" 2>&1

# PAPPL 1.3.1 adds printer-strings-languages-supported to the printer's attributes
# again on every request while a strings resource is served: the attributes of the
# third request must be those of the first.
cat >"$work/default-attrs.test" <<'T'
{ NAME "default attributes" OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  STATUS successful-ok }
T
for i in 1 2 3; do
    ipptool -tv "ipp://localhost:$port/ipp/print/p1" "$work/default-attrs.test" >"$work/default-$i.txt" 2>&1
done
check "Get-Printer-Attributes gives no duplicate attribute" \
    bash -c "! grep -h 'Duplicate' '$work/default-2.txt' '$work/default-3.txt'"
check "the printer's attributes do not grow with requests" \
    test "$(grep -h RECEIVED "$work/default-1.txt")" = "$(grep -h RECEIVED "$work/default-3.txt")"

browser --dump-dom "$base/p1/printing" >"$work/defaults.html"
browser --screenshot="$work/defaults.png" --window-size=1200,2000 "$base/p1/printing" >/dev/null
check "the defaults page was screenshot" test -s "$work/defaults.png"
[ -n "$shots" ] && cp "$work/defaults.png" "$shots/defaults.png" 2>/dev/null

check "every vendor attribute and keyword value shows its label" \
    python3 - "$work/attrs.txt" "$work/defaults.html" "$src/printer-app/strings/en.strings" <<'PY'
import html.parser, re, sys
attrs_text, dom_path, strings_path = sys.argv[1:4]
strings = dict(re.findall(r'^"([^"]+)"\s*=\s*"([^"]*)";', open(strings_path).read(), re.M))
text = open(attrs_text).read()
m = re.search(r'job-creation-attributes-supported \(1setOf keyword\) = (\S+)', text)
if not m:
    sys.exit("no job-creation-attributes-supported")
listed = m.group(1).split(',')
vendor = listed[listed.index('page-ranges') + 1:]
if len(vendor) < 15:
    sys.exit("only %d vendor attributes: %s" % (len(vendor), vendor))

class Form(html.parser.HTMLParser):
    """Rows of the defaults form: label, control name, control type, options."""
    def __init__(self):
        super().__init__()
        self.rows, self.row, self.where, self.option = [], None, None, None
    def handle_starttag(self, tag, a):
        a = dict(a)
        if tag == 'tr':
            self.row = {'label': '', 'name': None, 'type': None, 'options': []}
            self.rows.append(self.row)
        elif tag == 'th' and self.row is not None:
            self.where = 'th'
        elif tag in ('select', 'input') and self.row is not None and self.row['name'] is None:
            self.row['name'], self.row['type'] = a.get('name'), a.get('type', tag)
        elif tag == 'option' and self.row is not None:
            self.option = [a.get('value'), '']
            self.row['options'].append(self.option)
    def handle_endtag(self, tag):
        if tag == 'th': self.where = None
        if tag == 'option': self.option = None
    def handle_data(self, data):
        if self.where == 'th': self.row['label'] += data
        if self.option is not None: self.option[1] += data

form = Form()
form.feed(open(dom_path).read())
rows = {r['name']: r for r in form.rows if r['name']}
supported = {}
for name in vendor:
    m = re.search(r'\n\s*%s-supported \(([^)]*)\) = ([^\n]*)' % re.escape(name), text)
    supported[name] = (m.group(1), m.group(2).split(',')) if m else (None, [])
bad = []
for name in vendor:
    row = rows.get(name)
    if row is None:
        bad.append("%s: not on the page" % name); continue
    label = row['label'].strip().rstrip(':')
    want = strings.get(name)
    if want is None or label != want or label == name:
        bad.append("%s: label %r, strings file %r" % (name, label, want))
    syntax, values = supported[name]
    if 'keyword' in (syntax or ''):
        shown = {v: t.strip() for v, t in row['options']}
        if sorted(shown) != sorted(values):
            bad.append("%s: options %s, supported %s" % (name, sorted(shown), sorted(values)))
        for v in values:
            want = strings.get("%s.%s" % (name, v))
            if want is None or shown.get(v) != want:
                bad.append("%s.%s: shown %r, strings file %r" % (name, v, shown.get(v), want))
    elif 'boolean' in (syntax or '') and row['type'] != 'checkbox':
        bad.append("%s: a %s, not a checkbox" % (name, row['type']))
for line in bad:
    print("   ", line)
print("    %d vendor attributes checked" % len(vendor))
sys.exit(1 if bad else 0)
PY

# The Add Printer page: a host name field, and a printer added by host name on each
# device kind it offers; the server must live through it.
browser --dump-dom "$base/addprinter" >"$work/add.html"
browser --screenshot="$work/add.png" --window-size=1200,900 "$base/addprinter" >/dev/null
[ -n "$shots" ] && cp "$work/add.png" "$shots/addprinter.png" 2>/dev/null
check "the Add Printer page has a host name field" grep -q '<input type="text" id="hostname" name="hostname"' "$work/add.html"
check "the Add Printer page offers socket and obrenta-socket" \
    grep -q '<option value="socket"[^>]*>.*<option value="obrenta-socket"' "$work/add.html"
check "the server lives after the Add Printer page" kill -0 "$server_pid"

add_printer() {  # add_printer NAME KIND HOST [MAC WAIT]: prints the HTTP status
    curl -s -c "$work/jar" -b "$work/jar" "$base/addprinter" >"$work/form.html"
    local session
    session=$(sed -n 's/.*name="session" value="\([0-9a-f]*\)".*/\1/p' "$work/form.html" | head -1)
    curl -s -c "$work/jar" -b "$work/jar" -o "$work/added.html" -w '%{http_code}' \
        --data-urlencode "session=$session" --data-urlencode "printer_name=$1" \
        --data-urlencode "device_uri=$2" --data-urlencode "hostname=$3" \
        --data-urlencode "mac=${4:-}" --data-urlencode "wait=${5:-}" "$base/addprinter"
}
check "a socket printer is added by host name" test "$(add_printer p2 socket localhost:9101)" = 302
check "an obrenta-socket printer is added by host name and MAC" \
    test "$(add_printer p3 obrenta-socket localhost 00:1A:2B:3C:4D:5E 30)" = 302
timeout 30 "$app" printers >"$work/printers.txt"
check "both printers are listed" grep -qx p3 "$work/printers.txt"
grep -qx p2 "$work/printers.txt" || { echo "FAIL p2 not listed"; failures=$((failures + 1)); }
check "the woken printer has its Wake-on-LAN page" \
    grep -q '00:1A:2B:3C:4D:5E' <(curl -s "$base/p3/wake-on-lan")
check "the page shows port 9100 for a host without one" \
    grep -q '<tr><th>Port</th><td>9100</td>' <(curl -s "$base/p3/wake-on-lan")
# A host that is no host name is refused before it becomes part of a URI.
for host in 'evil/x' 'a@b' 'h?mac=1' 'h:0' ''; do
    add_printer bad socket "$host" >/dev/null
    check "host '$host' is refused" grep -q 'class="banner"' "$work/added.html"
done
timeout 30 "$app" printers >"$work/printers.txt"
check "no printer named bad" bash -c "! grep -qx bad '$work/printers.txt'"
check "the server still runs" kill -0 "$server_pid"

if [ "$failures" -ne 0 ]; then
    echo "--- server log (tail)"; tail -40 "$work/server.log"
    echo "--- chromium (tail)"; tail -5 "$work/chromium.log"
    exit 1
fi
exit 0
