#!/bin/bash
# The Debian package, built as the README builds it (Release, default root
# /usr/lib/obrenta), checked as shipped and as installed:
#  - its control fields and contents (dpkg-deb -f, dpkg-deb -c): paths, modes, owners;
#  - lintian: no error and no warning it is not told to accept (when installed);
#  - unpacked (dpkg-deb -x) with its postinst run, its files seen at their installed
#    paths inside private mount and network namespaces (installed_test.sh), where a
#    private, real cupsd lists its model, makes a queue from it with lpadmin -m and
#    prints a booklet through its filter without any SetEnv.
# dpkg -i is not used: it would change this machine's package database and files.
#   deb_package_test.sh SOURCE_DIR BUILD_DIR CMAKE CPACK CC CXX
set -u
src=$1 build=$2 cmake=$3 cpack=$4 cc=$5 cxx=$6
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" != 0 ] || ! getent passwd lp >/dev/null || [ ! -x /usr/sbin/cupsd ]; then
  echo "SKIP: needs root, user lp and cupsd"; exit 77
fi
# cpack's DEB generator reads the libraries' packages with dpkg-shlibdeps (dpkg-dev)
# after sorting the files with file(1).
for t in dpkg-deb dpkg-shlibdeps file unshare runuser lpinfo lpadmin lp; do
  command -v "$t" >/dev/null || { echo "SKIP: needs $t"; exit 77; }
done

T=$(mktemp -d /tmp/obrenta-deb-XXXXXX)
chmod 0755 "$T"   # lp reaches the unpacked package through it
trap 'rm -rf "$T"' EXIT

fail=0
check() {  # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; return 1; fi
}

# The build directory is kept between runs, so a second run only packs again.
{ "$cmake" -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOBRENTA_TESTS=OFF \
    -DOBRENTA_SANITIZE=OFF -DOBRENTA_DEFAULT_ROOT=/usr/lib/obrenta \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" &&
  "$cmake" --build "$build" -j"$(nproc)" &&
  (cd "$build" && "$cpack" -G DEB -B "$T/cpack"); } > "$T/build.log" 2>&1 ||
  { echo "FAIL: the package was not built"; tail -n 30 "$T/build.log"; exit 1; }
debs=("$T"/cpack/*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: cpack made ${debs[*]}"; exit 1; }
deb=${debs[0]}

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
version=$(field Version)
check "file name obrenta-790_${version}_ARCH.deb" \
  test "${deb##*/}" = "obrenta-790_${version}_$(dpkg --print-architecture).deb"
check "Package: obrenta-790" test "$(field Package)" = obrenta-790
check "Maintainer: NAME <ADDRESS> ($(field Maintainer))" \
  grep -Eqx '[^<>]+ <[^<>@ ]+@[^<>@ ]+>' <<<"$(field Maintainer)"
depends=$(field Depends)
for p in libcups2 libsnmp40 libplist3 libutf8proc2 liburiparser1 libpappl1 cups-daemon cups-core-drivers; do
  check "Depends: $p" grep -Eq "(^|, )$p( \(|,|$)" <<<"$depends"
done
# The programs the printer application runs (not linked, so not found by
# dpkg-shlibdeps): each one's package, as this machine has it, must be a dependency.
for prog in /usr/bin/pdftops /usr/lib/cups/filter/pstops /usr/lib/cups/filter/imagetopdf \
            /usr/lib/cups/filter/texttopdf; do
  owner=$(dpkg -S "$prog" 2>/dev/null | sed -n '1s/:.*//p')
  check "Depends: ${owner:-the package of $prog}, for $prog" \
    grep -Eq "(^|, )${owner:-no package}( \(|,|$)" <<<"$depends"
done
check "Recommends: cups" grep -Eq "(^|, )cups(,|$)" <<<"$(field Recommends)"

# Contents: "mode owner path[ -> target]" per entry.
listing=$(dpkg-deb -c "$deb" | while read -r mode owner _size _date _time path; do
  printf '%s %s %s\n' "$mode" "$owner" "$path"; done)
root=./usr/lib/obrenta
macos="$root/Library/Application Support/OBRENTA/790/Helpers/790Helper.app/Contents/MacOS"
while IFS= read -r row; do
  check "contains: $row" grep -qxF -- "$row" <<<"$listing"
done <<EOT
-rwxr-xr-x root/root ./usr/lib/cups/filter/psToQXZovPS
-rw-r--r-- root/root ./usr/share/ppd/obrenta/790.ppd
-rw-r--r-- root/root ./usr/lib/systemd/user/obrenta-790.socket
-rw-r--r-- root/root ./usr/lib/systemd/user/obrenta-790.service
-rw-r--r-- root/root ./etc/obrenta/790/FilterCustomize.plist
lrwxrwxrwx root/root $root/Library/Printers/OBRENTA/790/Plist/FilterCustomize.plist -> /etc/obrenta/790/FilterCustomize.plist
-rwxr-xr-x root/root $macos/790Helper
-rwxr-xr-x root/root $macos/ZovServiceXPC
lrwxrwxrwx root/root $root/private/var/spool/cups/tmp -> /var/spool/obrenta
drwxrwx--T root/root ./var/spool/obrenta/
-rw-r--r-- root/root ./usr/share/doc/obrenta-790/copyright
-rw-r--r-- root/root ./usr/share/doc/obrenta-790/changelog.gz
-rw-r--r-- root/root ./usr/share/man/man1/790Helper.1.gz
-rw-r--r-- root/root ./usr/share/lintian/overrides/obrenta-790
-rwxr-xr-x root/root ./usr/sbin/obrenta-printer-app
-rw-r--r-- root/root ./usr/lib/systemd/system/obrenta-printer-app.service
-rw-r--r-- root/root ./usr/share/man/man8/obrenta-printer-app.8.gz
-rw-r--r-- root/root ./etc/pam.d/obrenta-printer-app
lrwxrwxrwx root/root ./usr/share/obrenta-printer-app/790.ppd -> ../ppd/obrenta/790.ppd
EOT
check "every entry is owned by root" test -z "$(awk '$2 != "root/root"' <<<"$listing")"
writable=$(grep -v -e '^l' -e ' ./var/spool/obrenta/$' <<<"$listing" | grep -E '^.{5}w|^.{8}w')
check "nothing else is writable by group or others${writable:+: $writable}" test -z "$writable"
# Only the driver's own places (and the directories on the way to them): nothing
# in /opt, /usr/local, /Library or /private of the machine, nor elsewhere in /etc.
allowed="./usr/lib/cups/filter/ ./usr/share/ppd/obrenta/ ./usr/lib/systemd/user/
./usr/share/doc/obrenta-790/ ./usr/lib/obrenta/ ./var/spool/obrenta/ ./etc/obrenta/790/
./usr/share/man/man1/790Helper.1.gz ./usr/share/lintian/overrides/obrenta-790
./usr/sbin/obrenta-printer-app ./usr/lib/systemd/system/obrenta-printer-app.service
./usr/share/man/man8/obrenta-printer-app.8.gz ./usr/share/obrenta-printer-app/
./etc/pam.d/obrenta-printer-app"
stray=
while read -r mode _owner path; do
  path=${path%% -> *}
  ok=0
  for a in $allowed; do
    case $path in "$a"*) ok=1 ;; esac
    if [ "${mode:0:1}" = d ]; then case $a in "$path"*) ok=1 ;; esac; fi
  done
  [ "$ok" = 1 ] || stray="$stray $path"
done <<<"$listing"
check "nothing outside the driver's places${stray:+:$stray}" test -z "$stray"

# Unpacked: the files and the maintainer scripts.
dpkg-deb -x "$deb" "$T/pkg" && dpkg-deb -e "$deb" "$T/control" ||
  { echo "FAIL: dpkg-deb could not unpack the package"; exit 1; }
check "the customization file and the PAM service are the conffiles, kept across upgrades" \
  test "$(cat "$T/control/conffiles" 2>/dev/null)" = "/etc/obrenta/790/FilterCustomize.plist
/etc/pam.d/obrenta-printer-app"
check "the conffile is the sample customization file" \
  cmp -s "$T/pkg/etc/obrenta/790/FilterCustomize.plist" "$src/examples/FilterCustomize.plist"
check "the copyright file is machine-readable, Apache-2.0" bash -c \
  'grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$1" &&
   grep -qx "License: Apache-2.0" "$1"' _ "$T/pkg/usr/share/doc/obrenta-790/copyright"
check "the changelog's first entry is the package's version" \
  test "$(zcat "$T/pkg/usr/share/doc/obrenta-790/changelog.gz" | head -n 1 | cut -d' ' -f2)" = "($version)"
if command -v man >/dev/null; then
  for page in man1/790Helper.1.gz man8/obrenta-printer-app.8.gz; do
    manwarn=$(LC_ALL=C.UTF-8 man --warnings -l "$T/pkg/usr/share/man/$page" 2>&1 >/dev/null)
    check "the manual page $page formats without warnings${manwarn:+: $manwarn}" test -z "$manwarn"
  done
fi
# The printer application's page names every sub-command the program has.
subcommands=$("$T/pkg/usr/sbin/obrenta-printer-app" --help 2>&1 |
  sed -n '/^Sub-commands:/,/^$/s/^  \([a-z]\{1,\}\).*/\1/p')
check "the program lists its sub-commands ($(tr '\n' ' ' <<<"$subcommands"))" \
  test "$(wc -l <<<"$subcommands")" -ge 10
page=$(zcat "$T/pkg/usr/share/man/man8/obrenta-printer-app.8.gz")
for sub in $subcommands; do
  check "the manual page describes the sub-command $sub" grep -qx "\.B $sub" <<<"$page"
done
# The printer application's PAM service: the system's accounts, as CUPS's own, with
# every file it includes there on this machine.
pam=$T/pkg/etc/pam.d/obrenta-printer-app
check "the PAM service checks the system's accounts" bash -c \
  'test "$(grep -v "^#" "$1")" = "@include common-auth
@include common-account"' _ "$pam"
for included in $(sed -n 's/^@include //p' "$pam"); do
  check "the PAM service's $included is a file of the system" test -f "/etc/pam.d/$included"
done
unit_exec=$(sed -n 's/^ExecStart="\(.*\)"$/\1/p' "$T/pkg/usr/lib/systemd/user/obrenta-790.service")
check "the service unit starts the packaged service ($unit_exec)" test ".$unit_exec" = "$macos/ZovServiceXPC"
app_exec=$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$T/pkg/usr/lib/systemd/system/obrenta-printer-app.service")
check "the system unit starts the packaged printer application ($app_exec)" \
  test "$app_exec" = /usr/sbin/obrenta-printer-app
# The unit leaves the PAM service to the program's default, which names the
# packaged file (the installed test reads that from the server's log).
check "the system unit names no other PAM service" bash -c \
  '! grep -q "auth-service" "$1"' _ "$T/pkg/usr/lib/systemd/system/obrenta-printer-app.service"

# lintian, with the package's own overrides: no error, no warning. Its version
# decides which tags exist; the overrides name the tags it is told to accept.
if command -v lintian >/dev/null; then
  lintian_out=$(lintian --no-tag-display-limit "$deb" 2>&1 | grep -v '^running with root privileges')
  bad=$(grep -E '^[EW]: ' <<<"$lintian_out")
  check "lintian $(lintian --version | cut -d' ' -f2): no errors or warnings${bad:+:
$bad}" test -z "$bad"
else
  echo "note: lintian is not installed; the package was not checked with it"
fi

unshare -m -n --propagation private \
  bash "$here/installed_test.sh" "$T" "$src" "$(readlink /proc/self/ns/mnt)"
rc=$?
[ "$rc" = 77 ] && [ "$fail" = 0 ] && exit 77
[ "$rc" = 0 ] || fail=1
exit $fail
