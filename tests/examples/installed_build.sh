#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds every example there with pkg-config alone (the
# way a user outside this tree does) and runs the installed copies against a private host.
set -euo pipefail
build=$1 src=$2 here=$3 cc=$4 cxx=$5 san=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
P=$work/prefix
export PKG_CONFIG_PATH=$P/lib/pkgconfig
flags=(-Wall -Wextra -Werror)
[ -n "$san" ] && flags+=("-fsanitize=${san//;/,}")

# shellcheck disable=SC2046
for ex in read_input paced_block output_loopback wait_interrupt list_cards; do
  "$cc" -std=c11 "${flags[@]}" "$src/$ex.c" -o "$P/bin/example_$ex" $(pkg-config --cflags --libs qel)
done
# shellcheck disable=SC2046
"$cc" -std=c11 "${flags[@]}" "$src/acq_block.c" -o "$P/bin/example_acq_block" \
  $(pkg-config --cflags --libs qelacq)
# shellcheck disable=SC2046
"$cxx" -std=c++20 "${flags[@]}" "$src/raii_read.cpp" -o "$P/bin/example_raii_read" \
  $(pkg-config --cflags --libs qel)

for ex in read_input paced_block output_loopback wait_interrupt acq_block raii_read; do
  "$here/run_example.sh" "$P/bin" "$P/bin/example_$ex" "$here/expected/$ex.txt"
done
"$here/run_example.sh" "$P/bin" "$P/bin/example_list_cards" "$here/expected/list_cards.txt" holder
echo "examples built and run from the installed kit"
