#!/bin/bash
# Held and secure printing, and who may change what: a server inside a private
# network namespace (loopback, plus 198.51.100.7 on it as an address of "another
# host", which is not a loopback address), a private /run, /etc/cups/ssl (its TLS
# credentials) and /etc/pam.d (a PAM service whose password the test knows).
#   printer_app_secure.sh APP SOURCE_DIR
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [ "${1:-}" != "--inside" ]; then
    [ $# -eq 2 ] || usage "APP SOURCE_DIR"
    need_tools ipptool curl python3
    [ -e /lib/x86_64-linux-gnu/security/pam_exec.so ] || [ -e /usr/lib/x86_64-linux-gnu/security/pam_exec.so ] ||
        skip "no pam_exec"
    need_root "(PAM, /etc mounts)"
    enter_namespaces "$0" "$@"
fi
shift
app=$1 src=$2
here=$(cd "$(dirname "$0")" && pwd)

isolate /run
other=198.51.100.7
ip addr add $other/32 dev lo
private_tls make || skip "no /etc/cups for TLS credentials"

make_work secure KEEP_WORK
chmod 755 "$work"

# The PAM service: the administrator "root" with the password the test knows.
mkdir -p "$work/pam.d"
cp -a /etc/pam.d/. "$work/pam.d/"
admin_password='Adm1n-secret'
cat >"$work/check-password" <<EOF
#!/bin/sh
read -r given
[ "\$PAM_USER" = root ] && [ "\$given" = '$admin_password' ]
EOF
chmod 755 "$work/check-password"
cat >"$work/pam.d/obrenta-test" <<EOF
auth required pam_exec.so expose_authtok quiet $work/check-password
account required pam_permit.so
EOF
mount --bind "$work/pam.d" /etc/pam.d

filter_root "$src"
mkdir -p "$work/out"
doc=$work/doc.ps
cp "$src/examples/sample-8pages.ps" "$doc"

# PINs that must never show: digits, and bytes that are not text at all.
pin=90817263
pin_hex=$(printf %s "$pin" | od -An -tx1 | tr -d ' \n' | tr a-f A-F)

port=8632
log=$work/server.log
start_server "$app" $port -o state-directory="$work/state" -o spool-directory="$work/spool" \
    -o log-file="$log" -o log-level=debug -o listen-hostname='*' -o auth-service=obrenta-test \
    -o admin-group=root
check "a printer is added over the local socket" "$app" add -d p1 -v "file://$work/out" -m obrenta_790

uri=ipp://localhost:$port/ipp/print/p1

# submit URI NAME [ATTR LINES...]: prints the new job's id (nothing when refused).
submit() {
    local target=$1 name=$2; shift 2
    local t=$work/submit-$name.test
    {
        echo "{ NAME \"print $name\" OPERATION Print-Job"
        echo "  GROUP operation-attributes-tag"
        echo "  ATTR charset attributes-charset utf-8"
        echo "  ATTR naturalLanguage attributes-natural-language en"
        echo "  ATTR uri printer-uri \$uri"
        echo "  ATTR name requesting-user-name tester"
        echo "  ATTR name job-name $name"
        echo "  ATTR mimeMediaType document-format application/postscript"
        # job-password and its encryption are operation attributes.
        for line in "$@"; do [[ $line == *job-password* ]] && echo "  ATTR $line"; done
        echo "  GROUP job-attributes-tag"
        for line in "$@"; do [[ $line == *job-password* ]] || echo "  ATTR $line"; done
        echo "  FILE $doc"
        echo "  STATUS successful-ok"
        echo "  DISPLAY job-id }"
    } >"$t"
    # shellcheck disable=SC2094  # both append: the answers and the errors in their order
    ipptool -c "$target" "$t" </dev/null 2>>"$work/ipptool.log" | tee -a "$work/ipptool.log" | sed -n 2p
}

# job_attrs ID: every attribute of the job, once it has left pending/processing.
get_job() {
    local id=$1
    cat >"$work/get.test" <<T
{ NAME "job" OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR integer job-id $id
  ATTR name requesting-user-name tester
  ATTR keyword requested-attributes all
  STATUS successful-ok }
T
    ipptool -tv "$uri" "$work/get.test" </dev/null 2>&1
}
job_state() { get_job "$1" | sed -n 's/^ *job-state (enum) = //p' | head -n 1; }
wait_state() {  # wait_state ID STATE...
    local id=$1 state; shift
    for _ in $(seq 300); do
        state=$(job_state "$id")
        for want in "$@"; do [ "$state" = "$want" ] && return 0; done
        sleep 0.1
    done
    return 1
}

# 1. The ticket a job gets, by what it carries (the job's owner is the key).
while IFS='|' read -r name want_lines absent attrs; do
    [ -n "$name" ] || continue
    IFS=';' read -r -a extra <<<"$attrs"
    id=$(submit "$uri" "$name" "${extra[@]}")
    check "$name: job '$id' accepted" test -n "$id"
    check "$name: job $id completed" wait_state "$id" completed
    IFS=';' read -r -a lines <<<"$want_lines"
    for line in "${lines[@]}"; do
        check "$name: ticket has '$line'" has_line "$work/out/$name.prn" "$line"
    done
    [ -z "$absent" ] || check "$name: ticket has no '$absent' line" \
        bash -c "! grep -aq -- '$absent' '$work/out/$name.prn'"
done <<TABLE
secure|@PJL SET HOLD=STORE;@PJL SET HOLDKEY="tester";@PJL SET HOLDPASSWORD=$pin_hex||octetString job-password "$pin";keyword job-password-encryption none
secure-no-encryption-named|@PJL SET HOLD=STORE;@PJL SET HOLDPASSWORD=$pin_hex||octetString job-password "$pin"
secure-wins-over-hold|@PJL SET HOLD=STORE;@PJL SET HOLDPASSWORD=$pin_hex||octetString job-password "$pin";keyword output-method hold
hold|@PJL SET HOLD=ON;@PJL SET HOLDKEY="tester"|HOLDPASSWORD|keyword output-method hold
plain|@PJL ENTER LANGUAGE = POSTSCRIPT|@PJL SET HOLD|
TABLE

# 2. PAPPL's own hold keeps the job in the application, the PIN with it.
id=$(submit "$uri" held-secure "octetString job-password \"$pin\"" "keyword job-hold-until indefinite")
check "a held job ($id) waits" wait_state "$id" pending-held
get_job "$id" >"$work/held-attrs.txt"
cat >"$work/release.test" <<T
{ NAME "release" OPERATION Release-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR integer job-id $id
  ATTR name requesting-user-name tester
  STATUS successful-ok }
T
check "the held job is released" ipptool -q "$uri" "$work/release.test"
check "the released job ($id) completes" wait_state "$id" completed
check "the released job is stored at the printer with its PIN" \
    has_line "$work/out/held-secure.prn" "@PJL SET HOLDPASSWORD=$pin_hex"

# 3. Values the printer cannot take are refused, and print nothing.
long=$(printf 'x%.0s' $(seq 40))
while IFS='|' read -r name attrs; do
    IFS=';' read -r -a extra <<<"$attrs"
    id=$(submit "$uri" "$name" "${extra[@]}")
    check "$name: refused" test -z "$id"
    check "$name: nothing printed" test ! -e "$work/out/$name.prn"
done <<TABLE
md5-encryption|octetString job-password "$pin";keyword job-password-encryption md5
too-long|octetString job-password "$long"
TABLE

# 4. From another host: plain HTTP is told to upgrade and prints nothing; over TLS
# the PIN is taken.
ls "$work/out" >"$work/out-before.txt"
read -r http_status _ < <(python3 "$here/ipp_post.py" $other $port /ipp/print/p1 "$doc" "$pin" | tr '\n' ' ')
check "a PIN from $other without TLS is refused (HTTP $http_status)" test "$http_status" = 426
sleep 0.5
ls "$work/out" >"$work/out-after.txt"
check "the refused request printed nothing" cmp -s "$work/out-before.txt" "$work/out-after.txt"
remote=ipps://$other:$port/ipp/print/p1
id=$(submit "$remote" over-tls "octetString job-password \"$pin\"")
check "a PIN from $other over TLS is taken (job '$id')" test -n "$id"
check "the TLS job ($id) completes" wait_state "$id" completed
check "the TLS job is stored with its PIN" has_line "$work/out/over-tls.prn" "@PJL SET HOLDPASSWORD=$pin_hex"

# 5. The PIN is nowhere to be read: not in the debug log, not in the job's
# attributes, not on the web pages.
id=$(submit "$uri" shown "octetString job-password \"$pin\"")
wait_state "$id" completed
get_job "$id" >"$work/job-attrs.txt"
check "Get-Job-Attributes answers" grep -q 'job-state (enum) = completed' "$work/job-attrs.txt"
for page in / /p1 /p1/jobs; do
    curl -s "http://localhost:$port$page" >>"$work/pages.html"
done
check "the web pages list the job" grep -q 'shown' "$work/pages.html"
check "the log has the request's attributes (debug level)" grep -q 'Print-Job request:' "$log"
for file in "$log" "$work/job-attrs.txt" "$work/held-attrs.txt" "$work/pages.html"; do
    check "$(basename "$file") holds neither the PIN nor its hex" \
        bash -c "! grep -aqiF -e '$pin' -e '$pin_hex' '$file'"
    check "$(basename "$file") names no job-password value" \
        bash -c "! grep -aE 'job-password ' '$file' | grep -avF '(hidden)' | grep -q ."
done

# 6. Who may change what.
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
check "GET /config without a password is refused" test "$(code "http://localhost:$port/config")" = 401
check "POST /config without a password is refused" \
    test "$(code -d 'location=x' "http://localhost:$port/config")" = 401
check "GET /p1/printing without a password is refused" \
    test "$(code "http://localhost:$port/p1/printing")" = 401
check "a wrong password is refused" \
    test "$(code -u "root:wrong" "http://localhost:$port/config")" = 401
check "the administrator's password opens /config" \
    test "$(code -u "root:$admin_password" "http://localhost:$port/config")" = 200
remote_code=$(code "http://$other:$port/config")
check "GET /config from $other without TLS goes to https (HTTP $remote_code)" \
    test "$remote_code" = 301 -o "$remote_code" = 426
check "the administrator's password opens /config from $other over TLS" \
    test "$(code -k -u "root:$admin_password" "https://$other:$port/config")" = 200
cat >"$work/set.test" <<'T'
{ NAME "set default" OPERATION Set-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  GROUP printer-attributes-tag
  ATTR integer number-up-default 2
  STATUS successful-ok }
T
check "Set-Printer-Attributes without a password is refused" \
    bash -c "! ipptool -q '$uri' '$work/set.test' </dev/null"
cat >"$work/get-default.test" <<'T'
{ NAME "get default" OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes number-up-default,job-password-supported,job-password-encryption-supported
  STATUS successful-ok
  EXPECT number-up-default OF-TYPE integer WITH-VALUE 1
  EXPECT job-password-supported OF-TYPE integer WITH-VALUE 32
  EXPECT job-password-encryption-supported OF-TYPE keyword WITH-VALUE none }
T
check "the default is unchanged; the printer offers job-password" \
    ipptool -q "$uri" "$work/get-default.test"

if [ "$failures" -ne 0 ]; then
    echo "--- ipptool"; tail -n 40 "$work/ipptool.log"
    echo "--- server log"; grep -v '^D' "$log" | tail -n 40
    exit 1
fi
