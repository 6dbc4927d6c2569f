#!/bin/sh
# run_fuzz.sh BINARY SEED_DIR WORK_DIR SECONDS - runs the kernel fuzz target for a bounded time
# on a copy of the seed corpus; fails on any crash, leak or sanitizer report.
set -eu
bin=$1 seeds=$2 work=$3 secs=$4
rm -rf "$work"
mkdir -p "$work"
if [ -d "$seeds" ]; then cp "$seeds"/* "$work"/ 2>/dev/null || true; fi
exec "$bin" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "$work"
