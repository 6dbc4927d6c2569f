#!/usr/bin/env bash
# With no kernel host running, programs started from the home directory start one themselves,
# however they reached the kit: a C program built against an install tree that was moved, and
# the Python package installed into a virtual environment over that tree. The host program is
# found beside the platform library, through QEL_KERNEL_PROGRAM, or on the PATH.
# Usage: anywhere_test.sh BUILD_DIR OPEN_CARD.c CC [SANITIZERS]
set -euo pipefail
build=$1 opener=$(realpath "$2") cc=$3 san=${4:-}
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
host_dirs=()
# The pid of the host serving directory $1 (auto-started hosts run detached), or nothing.
host_pid() {
  local kernel=$work/kit/bin/qel-kernel
  [ -x "$kernel" ] || kernel=$kernel.real
  "$kernel" status --dir "$1" 2>/dev/null | sed -n 's/^kernel host pid \([0-9]*\),.*/\1/p' || true
}
cleanup() {
  local pid
  for d in "${host_dirs[@]}"; do
    pid=$(host_pid "$d")
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/kit"
P=$work/kit
mkdir "$work/home" "$work/apps" "$work/path"
flags=()
[ -n "$san" ] && flags+=("-fsanitize=${san//;/,}")
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror "${flags[@]}" "$opener" -o "$work/apps/open_card" \
  $(PKG_CONFIG_PATH=$P/lib/pkgconfig pkg-config --cflags --libs qel)

# A fresh host directory for the next run, in $dir.
n=0
next_dir() {
  n=$((n + 1))
  dir=$work/host$n
  host_dirs+=("$dir")
}
# Runs a program from the home directory, as a user would, with only the settings given.
from_home() {
  (cd "$work/home" && env -u QEL_MODULE_PATH -u PYTHONPATH -u QEL_KERNEL_AUTOSTART -u QEL_KERNEL_PROGRAM \
     HOME="$work/home" QEL_KERNEL_DIR="$dir" "$@")
}
# A host serves directory $1 and runs program $2; then it is stopped.
started() {
  local pid
  pid=$(host_pid "$1")
  [ -n "$pid" ] || { echo "no host was started in $1"; return 1; }
  local exe
  exe=$(realpath "/proc/$pid/exe")
  kill "$pid"
  [ "$exe" = "$(realpath "$2")" ] || { echo "the host in $1 runs $exe, not $2"; return 1; }
}
opened=$'mOpenDriver 0\nmCloseDriver 0'

next_dir
out=$(from_home PATH=/usr/bin:/bin "$work/apps/open_card") || true
[ "$out" = "$opened" ] || { echo "beside the platform library: $out"; exit 1; }
started "$dir" "$P/bin/qel-kernel"

# The program elsewhere, reached by a link: the tree's own copy is out of the way.
mv "$P/bin/qel-kernel" "$P/bin/qel-kernel.real"
ln -s "$P/bin/qel-kernel.real" "$work/path/qel-kernel"
next_dir
out=$(from_home PATH=/usr/bin:/bin QEL_KERNEL_PROGRAM="$work/path/qel-kernel" "$work/apps/open_card") || true
[ "$out" = "$opened" ] || { echo "through QEL_KERNEL_PROGRAM: $out"; exit 1; }
started "$dir" "$P/bin/qel-kernel.real"

next_dir
out=$(from_home PATH="$work/path:/usr/bin:/bin" "$work/apps/open_card") || true
[ "$out" = "$opened" ] || { echo "on the PATH: $out"; exit 1; }
started "$dir" "$P/bin/qel-kernel.real"

# A setting that names no program is not searched past.
next_dir
out=$(from_home PATH="$work/path:/usr/bin:/bin" QEL_KERNEL_PROGRAM="$work/none" "$work/apps/open_card") || true
[ "$out" = "mOpenDriver -15" ] || { echo "with QEL_KERNEL_PROGRAM naming no program: $out"; exit 1; }
[ ! -S "$dir/kernel.sock" ] || { echo "a host started though QEL_KERNEL_PROGRAM names none"; exit 1; }
mv "$P/bin/qel-kernel.real" "$P/bin/qel-kernel"

# Python in a virtual environment, built offline against the moved tree.
if [ -d "$P/lib/python3/dist-packages/qel" ]; then
  /usr/bin/python3 -m venv --system-site-packages "$work/venv"
  cp -r "$src/python" "$work/pysrc"
  rm -rf "$work/pysrc/build" "$work/pysrc"/*.egg-info
  (cd "$work/home" && PKG_CONFIG_PATH=$P/lib/pkgconfig "$work/venv/bin/pip" install -q --no-index \
     --no-build-isolation "$work/pysrc" >"$work/pip.log" 2>&1) || { cat "$work/pip.log"; exit 1; }
  program='import qel
with qel.Card(1) as c:
    print(qel.__file__.startswith(sys.argv[1]), round(float(c.ai.read(frames=5, channels=2).mean()), 3))'
  next_dir
  out=$(from_home PATH=/usr/bin:/bin "$work/venv/bin/python" -c "import sys; $program" "$work/venv") || true
  [ "$out" = "True -7.5" ] || { echo "Python in the virtual environment: $out"; exit 1; }
  started "$dir" "$P/bin/qel-kernel"
fi
echo "started from anywhere OK"
