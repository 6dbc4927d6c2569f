#!/usr/bin/env bash
# Installs the build into a fresh prefix, moves the tree, builds C applications with
# pkg-config inside it and outside it, and runs them against a private kernel host, the outside
# one from a third directory.  Then installs once more and uninstalls that.
set -euo pipefail
build=$1 app=$2 cc=$3 san=${4:-} opener=${5:-}
work=$(mktemp -d)
. "$(dirname "$0")/../support/private_host.sh"
cleanup() {
  private_host_stop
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

private_host_start "$P/bin/qel-kernel" "$work/host"

out=$("$P/bin/app")
expected=$(cat "$(dirname "$0")/app.expected")
if [ "$out" != "$expected" ]; then
  echo "unexpected output:"; echo "$out"; exit 1
fi

# Outside the tree, run from elsewhere: the loader finds the card module beside libqelw32.so.
mkdir "$work/apps" "$work/third"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror "${flags[@]}" "$opener" -o "$work/apps/open_card" \
  $(pkg-config --cflags --libs qel)
opened=$(cd "$work/third" && "$work/apps/open_card")
if [ "$opened" != $'mOpenDriver 0\nmCloseDriver 0' ]; then
  echo "the application outside the tree did not open the card:"; echo "$opened"; exit 1
fi

# The uninstall target removes every file the last install put in place.
cmake --install "$build" --prefix "$work/again" >/dev/null
cmake --build "$build" --target uninstall >/dev/null
left=$(find "$work/again" -type f -o -type l)
if [ -n "$left" ]; then
  echo "uninstall left files:"; echo "$left"; exit 1
fi
echo "installed tree OK"
