#!/usr/bin/env bash
# No program or library of the kit searches a directory named by where it is run from: every
# RUNPATH or RPATH entry of every ELF file under the given trees is absolute or starts at
# $ORIGIN.  The dynamic loader reads an empty entry (a stray colon) or a relative one against
# the working directory.
set -euo pipefail
bad=0 seen=0
for tree in "$@"; do
  [ -d "$tree" ] || continue
  while IFS= read -r -d '' f; do
    head -c 4 "$f" 2>/dev/null | grep -q $'^\x7fELF' || continue
    paths=$(readelf -d "$f" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
    [ -n "$paths" ] || continue
    seen=$((seen + 1))
    # A leading, trailing or doubled colon is an empty entry.
    IFS=: read -r -a entries <<<"$paths:x"
    for e in "${entries[@]::${#entries[@]}-1}"; do
      case $e in
        /* | '$ORIGIN' | '$ORIGIN/'*) ;;
        *) echo "$f: RUNPATH [$paths] has the entry '$e'"; bad=1; break ;;
      esac
    done
  done < <(find "$tree" -type f \( -perm -u+x -o -name '*.so*' \) -print0)
done
[ "$seen" -gt 0 ] || { echo "no file with a RUNPATH under $*"; exit 1; }
exit "$bad"
