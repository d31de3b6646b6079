#!/bin/bash
# An upgrade from the package of an earlier commit (default root /opt/obrenta, its
# customization file a conffile there) to this tree's package, and its removal and
# purge, done by dpkg itself in a copy-on-write view of this machine: inside private
# mount and network namespaces an overlay lays a tmpfs over /, dpkg runs chrooted
# into it (upgrade_steps.sh), and everything it writes ends with the namespace.
#   upgrade_test.sh SOURCE_DIR BUILD_DIR CMAKE CPACK CC CXX OLD_COMMIT
set -u
src=$1 build=$2 cmake=$3 cpack=$4 cc=$5 cxx=$6 old_commit=$7
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" != 0 ] || ! getent group lp >/dev/null; then
  echo "SKIP: needs root and group lp"; exit 77
fi
for t in dpkg dpkg-deb dpkg-shlibdeps file unshare chroot git; do
  command -v "$t" >/dev/null || { echo "SKIP: needs $t"; exit 77; }
done
git -C "$src" cat-file -e "$old_commit^{commit}" 2>/dev/null ||
  { echo "SKIP: $src has no commit $old_commit to build the earlier package from"; exit 77; }
grep -qw overlay /proc/filesystems || { echo "SKIP: no overlay file system"; exit 77; }

T=$(mktemp -d /tmp/obrenta-upgrade-XXXXXX)
chmod 0755 "$T"
trap 'rm -rf "$T"' EXIT

# Both builds are kept between runs: the earlier one is built once per commit.
package() {  # source dir, build dir, default root, output dir
  { "$cmake" -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DOBRENTA_TESTS=OFF \
      -DOBRENTA_SANITIZE=OFF -DOBRENTA_DEFAULT_ROOT="$3" \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" &&
    "$cmake" --build "$2" -j"$(nproc)" &&
    (cd "$2" && "$cpack" -G DEB -B "$4"); } > "$4.log" 2>&1 ||
    { echo "FAIL: the package of $1 was not built"; tail -n 30 "$4.log"; return 1; }
  local debs=("$4"/*.deb)
  [ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: cpack made ${debs[*]}"; return 1; }
}
old_src=$build/old-$old_commit
if [ ! -f "$old_src/CMakeLists.txt" ]; then
  rm -rf "$old_src" && mkdir -p "$old_src" &&
    git -C "$src" archive "$old_commit" | tar -x -C "$old_src" ||
    { echo "FAIL: git archive $old_commit"; exit 1; }
fi
package "$old_src" "$build/old-build" /opt/obrenta "$T/old" || exit 1
package "$src" "$build/new-build" /usr/lib/obrenta "$T/new" || exit 1
cp "$T"/old/*.deb "$T/old.deb" && cp "$T"/new/*.deb "$T/new.deb" || exit 1
cp "$here/upgrade_steps.sh" "$T/steps.sh" || exit 1
echo "from $(dpkg-deb -f "$T/old.deb" Version) ($old_commit) to $(dpkg-deb -f "$T/new.deb" Version)"

# The new root sees this machine's files as they were when the overlay was made:
# everything above is in place before.
unshare -m -n --propagation private bash -c '
  set -e
  T=$1 m=$1/cow
  mkdir "$m"
  mount -t tmpfs obrenta-upgrade "$m"
  mkdir "$m/upper" "$m/work" "$m/root"
  mount -t overlay obrenta-upgrade -o "lowerdir=/,upperdir=$m/upper,workdir=$m/work" "$m/root"
  mount --rbind /dev "$m/root/dev"
  mount -t proc proc "$m/root/proc"
  exec chroot "$m/root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C \
    bash "$T/steps.sh" "$T/old.deb" "$T/new.deb"
' _ "$T"
