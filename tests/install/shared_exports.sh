#!/usr/bin/env bash
# libqel.so exports exactly the C functions the public headers declare: every global function of
# the client library that a header declares is exported under the library's version node, and
# nothing else is (no C++ symbols, no helpers without a declaration).
set -euo pipefail
static=$1 shared=$2 headers=$3

soname=$(readelf -d "$shared" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname =~ ^libqel\.so\.[0-9]+$ ]] || { echo "SONAME is '$soname', not libqel.so.N"; exit 1; }

declared() { grep -qE "(^|[^A-Za-z0-9_])$1[[:space:]]*\(" "$headers"/*.h; }
exported=$(nm -D --defined-only "$shared" | awk '$2 != "A" {print $3}' | sort -u)
fail=0
while read -r sym; do
  name=${sym%%@*}
  [[ $sym == *@@QEL_* ]] || { echo "exported without the version node: $sym"; fail=1; }
  declared "$name" || { echo "exported but not declared in a public header: $name"; fail=1; }
done <<<"$exported"
names=$(sed 's/@.*//' <<<"$exported")
while read -r sym; do
  if declared "$sym" && ! grep -qx "$sym" <<<"$names"; then
    echo "declared in a public header but not exported: $sym"; fail=1
  fi
done < <(nm -g --defined-only "$static" | awk 'NF == 3 && $2 ~ /[TDBR]/ {print $3}' | sort -u)
[ "$(wc -l <<<"$exported")" -gt 100 ] || { echo "too few exports: $(wc -l <<<"$exported")"; fail=1; }
exit $fail
