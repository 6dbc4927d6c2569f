#!/usr/bin/env bash
# Builds the Debian packages of a build tree, checks them with lintian, unpacks them into a
# temporary root and uses the kit from there: boardcheck against a private kernel host, an
# application built with pkg-config and with find_package, the Python package when it is in
# the runtime package.  Then installs and removes them in a private dpkg database and checks
# that nothing is left behind.
# Usage: deb_test.sh BUILD_DIR APP.c CC [SANITIZERS]
set -euo pipefail
build=$1 app=$(realpath "$2") cc=$3 san=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
. "$here/../support/private_host.sh"
cleanup() {
  private_host_stop
  rm -rf "$work"
}
trap cleanup EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
runtime=$(ls "$work"/pkg/qel_*.deb) dev=$(ls "$work"/pkg/qel-dev_*.deb)

# Sanitized binaries are not what ships; lintian judges the ordinary build.
if [ -z "$san" ]; then
  lintian --fail-on error "$runtime" "$dev" \
    >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; exit 1; }
fi

root=$work/root
for deb in "$runtime" "$dev"; do dpkg-deb -x "$deb" "$root"; done
P=$root/usr
for f in bin/boardcheck bin/trimtool bin/qel-kernel bin/qel-record lib/libqel.so.2 lib/libqelw32.so \
         lib/qel/kq7420.so share/man/man1/boardcheck.1.gz lib/libqel.so lib/libqel.a \
         lib/pkgconfig/qel.pc lib/cmake/qel/qelConfig.cmake include/qel/qel.h \
         lib/systemd/user/qel-kernel.socket lib/systemd/user/qel-kernel.service; do
  [ -e "$P/$f" ] || { echo "missing /usr/$f in the packages"; exit 1; }
done
grep -qx "ExecStart=/usr/bin/qel-kernel --dir %t/qel" "$P/lib/systemd/user/qel-kernel.service" ||
  { echo "the packaged service does not run /usr/bin/qel-kernel"; exit 1; }
# Each file is in exactly one package.
dup=$(for deb in "$runtime" "$dev"; do dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}'; done | sort | uniq -d)
[ -z "$dup" ] || { echo "in both packages: $dup"; exit 1; }

private_host_start "$P/bin/qel-kernel" "$work/host"
out=$(printf '300\n5\n' | "$P/bin/boardcheck" 2>&1) || { echo "boardcheck failed:"; echo "$out"; exit 1; }
grep -qx "KQ7420 Self Test OK" <<<"$out" || { echo "boardcheck:"; echo "$out"; exit 1; }

py=$P/lib/python3/dist-packages
if [ -d "$py/qel" ]; then
  PYTHONPATH=$py /usr/bin/python3 -c 'import qel, sys; sys.exit(0 if qel.__file__.startswith(sys.argv[1]) else 1)' "$py" ||
    { echo "the packaged Python package does not import from $py"; exit 1; }
fi
private_host_stop

"$here/consumer_test.sh" "$P" "$app" "$cc" "$san"

# dpkg -i then dpkg -r in a private root: nothing of the kit stays.
db=$work/dpkg
mkdir -p "$db/var/lib/dpkg/info" "$db/var/lib/dpkg/updates"
: >"$db/var/lib/dpkg/status"
dpkg_private() {
  dpkg --root="$db" --force-not-root --force-depends --force-script-chrootless \
    --log=/dev/null "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
}
dpkg_private --install "$runtime" "$dev"
[ -x "$db/usr/bin/qel-kernel" ] || { echo "dpkg --install left no /usr/bin/qel-kernel"; exit 1; }
# Used from a home directory with no host running: boardcheck starts the root's own host.
mkdir "$work/home"
out=$(cd "$work/home" && printf '300\n5\n' | env -u QEL_KERNEL_AUTOSTART -u QEL_MODULE_PATH HOME="$work/home" \
  QEL_KERNEL_DIR="$work/auto" PATH=/usr/bin:/bin "$db/usr/bin/boardcheck" 2>&1) || true
host_pid=$("$db/usr/bin/qel-kernel" status --dir "$work/auto" 2>/dev/null | sed -n 's/^kernel host pid \([0-9]*\),.*/\1/p') || true
grep -qx "KQ7420 Self Test OK" <<<"$out" || { echo "boardcheck from ~ with no host:"; echo "$out"; exit 1; }
[ -n "$host_pid" ] && [ "$(realpath "/proc/$host_pid/exe")" = "$(realpath "$db/usr/bin/qel-kernel")" ] ||
  { echo "the auto-started host is not the root's /usr/bin/qel-kernel"; exit 1; }
kill "$host_pid"; host_pid=""
dpkg_private --purge qel-dev qel
left=$(cd "$db" && find . -mindepth 1 ! -path './var/lib/dpkg*' ! -type d)
dirs=$(cd "$db" && find . -mindepth 1 -type d -path './usr/*' -empty)
[ -z "$left$dirs" ] || { echo "left behind after dpkg --purge:"; echo "$left"; echo "$dirs"; exit 1; }
echo "packages OK"
