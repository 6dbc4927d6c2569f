#!/usr/bin/env bash
# Runs one example against a private kernel host and compares its standard output with the
# expected text.  With "holder" the example runs twice: once alone and once while trimtool holds
# card 1 from another process.  With "refused" it runs once while trimtool holds card 1, must
# fail, and its standard error is compared instead (@PID@ there: trimtool's pid).  BIN_DIR holds
# qel-kernel and trimtool.
#   run_example.sh BIN_DIR EXAMPLE_PROGRAM EXPECTED [holder|refused]
set -euo pipefail
bin=$1 program=$2 expected=$3 holder=${4:-}
example=$(basename "$program")
work=$(mktemp -d)
chmod 700 "$work"
tool_pid=""
. "$(dirname "$0")/../support/private_host.sh"
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$tool_pid" ] && kill "$tool_pid" 2>/dev/null && wait "$tool_pid" 2>/dev/null
  private_host_stop
  rm -rf "$work"
}
trap cleanup EXIT

private_host_start "$bin/qel-kernel" "$work/host"

run() {
  if ! "$program" >>"$work/out" 2>"$work/err"; then
    echo "$example failed:"; cat "$work/err"; exit 1
  fi
}

: >"$work/out"
if [ -n "$holder" ]; then
  [ "$holder" = refused ] || run
  mkfifo "$work/tool.in"
  "$bin/trimtool" 1 <"$work/tool.in" >"$work/tool.out" 2>&1 &
  tool_pid=$!
  exec 3>"$work/tool.in"
  echo 300 >&3
  for _ in $(seq 200); do grep -q "Select Operation" "$work/tool.out" && break; sleep 0.05; done
  grep -q "Select Operation" "$work/tool.out" || { echo "trimtool did not open the card"; cat "$work/tool.out"; exit 1; }
  if [ "$holder" = refused ]; then
    if "$program" >"$work/out" 2>"$work/err"; then
      echo "$example opened a card that trimtool holds"; exit 1
    fi
    sed "s/@PID@/$tool_pid/g" "$expected" >"$work/expected"
    expected=$work/expected
    cp "$work/err" "$work/out"
  else
    run
  fi
  echo 0 >&3
  exec 3>&-
  wait "$tool_pid"
  tool_pid=""
else
  run
fi

if ! diff -u "$expected" "$work/out"; then
  echo "$example: unexpected output"; exit 1
fi
