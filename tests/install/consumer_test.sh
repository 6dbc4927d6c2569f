#!/usr/bin/env bash
# Builds the C application against an installed kit under PREFIX, once with pkg-config and once
# with find_package (shared and static targets of the client library and of the acquisition
# layer), and runs each against a private kernel host.
# Usage: consumer_test.sh PREFIX APP.c CC [SANITIZERS]
set -euo pipefail
P=$1 app=$(realpath "$2") cc=$3 san=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
acq_app=$here/acq_app.c
work=$(mktemp -d)
. "$here/../support/private_host.sh"
cleanup() {
  private_host_stop
  rm -rf "$work"
}
trap cleanup EXIT

flags=()
[ -n "$san" ] && flags+=("-fsanitize=${san//;/,}")
bindir=$P/bin   # the card module is found beside the executable's directory
# shellcheck disable=SC2046
PKG_CONFIG_PATH=$P/lib/pkgconfig "$cc" -std=c11 -Wall -Wextra -Werror "${flags[@]}" "$app" \
  -o "$bindir/app_pc" $(PKG_CONFIG_PATH=$P/lib/pkgconfig pkg-config --cflags --libs qel)

cmake -S "$here/consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$P" -DCMAKE_C_COMPILER="$cc" \
  -DQEL_APP_SOURCE="$app" -DQEL_ACQ_APP_SOURCE="$acq_app" -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$bindir" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

# The shared builds load the kit's libqel.so.2 from PREFIX, not a copy from elsewhere.
for exe in app_pc app_shared; do
  lib=$(ldd "$bindir/$exe" | awk '$1 == "libqel.so.2" {print $3}')
  [ "$(realpath "$lib")" = "$(realpath "$P/lib/libqel.so.2")" ] ||
    { echo "$exe loads libqel.so.2 from '$lib'"; exit 1; }
done
lib=$(ldd "$bindir/acq_shared" | awk '$1 == "libqelacq.so.2" {print $3}')
[ "$(realpath "$lib")" = "$(realpath "$P/lib/libqelacq.so.2")" ] ||
  { echo "acq_shared loads libqelacq.so.2 from '$lib'"; exit 1; }
for exe in app_static acq_static; do
  if ldd "$bindir/$exe" | grep -qE 'libqel(acq)?\.so'; then echo "$exe loads a shared kit library"; exit 1; fi
done

private_host_start "$P/bin/qel-kernel" "$work/host"

expected=$(cat "$here/app.expected")
for exe in app_pc app_shared app_static; do
  out=$("$bindir/$exe")
  [ "$out" = "$expected" ] || { echo "$exe: unexpected output:"; echo "$out"; exit 1; }
done
acq_expected=$'qelAcqOpen 0\nqelAcqGetInfo 0 channels 16\nqelAcqRead frames\nqelAcqClose 0'
for exe in acq_shared acq_static; do
  out=$("$bindir/$exe")
  [ "$out" = "$acq_expected" ] || { echo "$exe: unexpected output:"; echo "$out"; exit 1; }
done
echo "applications on $P OK"
