#!/usr/bin/env bash
# The kernel host speaks only the device contract: every header its sources include by quote is
# its own, the contract's, the platform's wire header or the build's shared internals (common/),
# never one of the kit's.
set -euo pipefail
src=$1
bad=0
while IFS= read -r -d '' f; do
  dir=$(dirname "$f")
  while IFS= read -r inc; do
    if [ -e "$dir/$inc" ] || [ -e "$src/kernel/$inc" ] || [ -e "$src/devices/$inc" ] ||
       [ -e "$src/platform/include/$inc" ] || [ -e "$src/common/$inc" ]; then
      case $inc in
        */H/*|H/*|*/module/*|module/*|*/lib/*|lib/*) ;;
        *) continue ;;
      esac
    fi
    echo "$f includes \"$inc\", which is neither the host's, the contract's, the platform's nor common"
    bad=1
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
done < <(find "$src/kernel" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
[ "$bad" = 0 ] && echo "the host includes only its own, the contract's and the platform's headers"
exit "$bad"
