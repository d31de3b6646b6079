#!/bin/bash
# Run by upgrade_test.sh, chrooted into a copy-on-write view of the machine: the
# earlier package installed, its customization file edited or left as shipped, the
# upgrade to this tree's package, then remove and purge, each by dpkg.
#   upgrade_steps.sh OLD_DEB NEW_DEB
set -u
old_deb=$1 new_deb=$2
pkg=obrenta-790
old_conf=/opt/obrenta/Library/Printers/OBRENTA/790/Plist/FilterCustomize.plist
conf=/etc/obrenta/790/FilterCustomize.plist
pam=/etc/pam.d/obrenta-printer-app
link=/usr/lib/obrenta/Library/Printers/OBRENTA/790/Plist/FilterCustomize.plist
spool=/var/spool/obrenta
# What the printer application keeps when it runs as root.
app_state="/var/lib/obrenta-printer-app /var/spool/obrenta-printer-app"
export DEBIAN_FRONTEND=noninteractive

fail=0
check() {  # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; return 1; fi
}
run_dpkg() {  # dpkg's own output is shown only when it fails
  local out
  if out=$(dpkg --force-confdef --force-confold "$@" </dev/null 2>&1); then return 0; fi
  printf '%s\n' "$out" | tail -n 20
  return 1
}
status() { dpkg-query -W -f='${db:Status-Abbrev}${Version}' "$pkg" 2>/dev/null; }

# Nothing of the view goes back to the machine, but keep dpkg's triggers from
# starting the scheduler (policy-rc.d) or rebuilding the manual page index.
printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d && chmod 0755 /usr/sbin/policy-rc.d
rm -f /var/lib/man-db/auto-update
[ -z "$(status)" ] || run_dpkg --purge "$pkg" || { echo "FAIL: a $pkg was installed and stays"; exit 1; }

new_shipped=$(mktemp)
dpkg-deb --fsys-tarfile "$new_deb" | tar -xO ".$conf" > "$new_shipped"

# Columns: whether the administrator edits the customization file before the
# upgrade, what the file at its new place is after it (edited: the edit kept;
# shipped: the new package's), and whether the shipped one waits beside it as
# .dpkg-new for the administrator to compare.
while read -r edit want_conf want_dpkg_new; do
  echo "-- upgrade, customization file $edit"
  check "install the earlier package" run_dpkg -i "$old_deb" || break
  check "its conffile is under the old root" test -f "$old_conf" || break
  edit_line="<!-- the administrator's edit $$ -->"
  if [ "$edit" = edited ]; then
    sed -i "s|^</plist>|$edit_line\n</plist>|" "$old_conf"
    check "the edit is made" grep -qxF "$edit_line" "$old_conf"
  fi
  before=$(mktemp) && cp "$old_conf" "$before"
  : > "$spool/left-by-a-killed-job"

  check "upgrade to $(dpkg-deb -f "$new_deb" Version)" run_dpkg -i "$new_deb"
  check "installed: $(status)" test "$(status)" = "ii $(dpkg-deb -f "$new_deb" Version)"
  case $want_conf in
    edit) check "the edited file is at $conf" cmp -s "$before" "$conf" ;;
    shipped) check "the new package's file is at $conf" cmp -s "$new_shipped" "$conf" ;;
  esac
  if [ "$want_dpkg_new" = yes ]; then
    check "the shipped file waits as $conf.dpkg-new" cmp -s "$new_shipped" "$conf.dpkg-new"
  else
    check "no $conf.dpkg-new" test ! -e "$conf.dpkg-new"
  fi
  check "the root's link leads to it" test "$(readlink -f "$link")" = "$conf"
  check "dpkg knows it as the conffile" \
    bash -c "dpkg-query -W -f='\${Conffiles}' $pkg | grep -q '^ $conf [0-9a-f]\\{32\\}\$'"
  check "nothing left under /opt/obrenta ($(find /opt/obrenta 2>/dev/null | tr '\n' ' '))" \
    test ! -e /opt/obrenta
  check "the spool directory is kept, root:lp 1770" \
    test "$(stat -c '%U:%G %a' "$spool")" = "root:lp 1770"

  # The printer application's state, as it leaves it when run as root (the
  # installed test sees the server make these).
  for p in $app_state; do
    mkdir -p "$p" && echo state > "$p/state" && mkdir -p "$p/sub" && echo job > "$p/sub/file"
  done
  check "the printer application's unit is installed" \
    test -f /usr/lib/systemd/system/obrenta-printer-app.service
  check "dpkg knows its PAM service as a conffile" \
    bash -c "dpkg-query -W -f='\${Conffiles}' $pkg | grep -q '^ $pam [0-9a-f]\\{32\\}\$'"
  # What systemctl enable leaves behind (systemd does not run in this view).
  wants=/etc/systemd/system/multi-user.target.wants/obrenta-printer-app.service
  mkdir -p "${wants%/*}" && ln -sfn /lib/systemd/system/obrenta-printer-app.service "$wants"
  check "remove" run_dpkg -r "$pkg"
  check "removed: the conffile stays" test -f "$conf"
  check "removed: the spool directory stays" test -d "$spool"
  check "removed: the programs are gone" test ! -e /usr/lib/cups/filter/psToQXZovPS
  check "purge" run_dpkg -P "$pkg"
  check "purged: not known to dpkg ($(status))" test -z "$(status)"
  for p in "$conf" "$conf.dpkg-new" /etc/obrenta "$pam" "$spool" /usr/lib/obrenta /opt/obrenta \
           $app_state "$wants"; do
    check "purged: no $p" test ! -e "$p" -a ! -L "$p"
  done
done <<EOT
edited edit yes
unedited shipped no
EOT
exit $fail
