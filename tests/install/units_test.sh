#!/usr/bin/env bash
# The installed systemd user units pass systemd-analyze verify without a word, and the service
# runs the installed host.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/p" >/dev/null
units=$work/p/lib/systemd/user
grep -qx "ExecStart=$work/p/bin/qel-kernel --dir %t/qel" "$units/qel-kernel.service" ||
  { echo "the service does not run the installed host:"; cat "$units/qel-kernel.service"; exit 1; }
grep -qx "ListenSequentialPacket=%t/qel/kernel.sock" "$units/qel-kernel.socket" &&
  grep -qx "SocketMode=0600" "$units/qel-kernel.socket" ||
  { echo "the socket unit is not the host's socket, mode 0600"; exit 1; }
# Without a user manager here, verify in system mode: the syntax and the paths are the same.
out=$(systemd-analyze verify --man=no "$units/qel-kernel.socket" "$units/qel-kernel.service" 2>&1) ||
  { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }
