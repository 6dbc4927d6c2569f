#!/usr/bin/env bash
# Installs the build into a fresh prefix, moves the tree, builds a C application with
# pkg-config inside it and runs it against a private kernel host.
set -euo pipefail
build=$1 app=$2 cc=$3 san=${4:-}
work=$(mktemp -d)
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/prefix"   # relative RPATHs: the tree still works after a move
P=$work/prefix
for f in include/qel/qel.h include/qel/qelw32.h include/qel/dev_ntd_commands.h lib/libqel.a \
         lib/libqelw32.so lib/qel/kq7420.so lib/pkgconfig/qel.pc bin/qel-kernel; do
  [ -e "$P/$f" ] || { echo "missing $f in the installed tree"; exit 1; }
done

flags=()
[ -n "$san" ] && flags+=("-fsanitize=${san//;/,}")
export PKG_CONFIG_PATH=$P/lib/pkgconfig
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror "${flags[@]}" "$app" -o "$P/bin/app" \
  $(pkg-config --cflags --libs qel)

export QEL_KERNEL_DIR=$work/host QEL_KERNEL_AUTOSTART=0
"$P/bin/qel-kernel" --dir "$QEL_KERNEL_DIR" --persistent 2>"$work/host.log" &
host_pid=$!
for _ in $(seq 100); do [ -S "$QEL_KERNEL_DIR/kernel.sock" ] && break; sleep 0.05; done

out=$("$P/bin/app")
expected=$(cat "$(dirname "$0")/app.expected")
if [ "$out" != "$expected" ]; then
  echo "unexpected output:"; echo "$out"; exit 1
fi
echo "installed tree OK"
