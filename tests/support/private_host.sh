# shellcheck shell=bash
# private_host.sh - a private kernel host for a shell test, sourced (bash):
#   . "$here/../support/private_host.sh"
#   private_host_start KERNEL DIR [OPTIONS...]   # back once the host serves in DIR
#   private_host_stop                             # in the script's EXIT trap too
# The host is "KERNEL --daemon --dir DIR --persistent OPTIONS...", which returns only once it
# serves; QEL_KERNEL_DIR=DIR and QEL_KERNEL_AUTOSTART=0 are exported so the kit reaches this
# host and no other.  It stops with "KERNEL stop --dir DIR", and by its pid when that fails.
# One host at a time per script.

private_host_kernel="" private_host_dir="" private_host_pid=""

# The pid "status" reports for the host in $private_host_dir (its first line names it).
private_host_query_pid() {
  "$private_host_kernel" status --dir "$private_host_dir" 2>/dev/null |
    sed -n '1s/^kernel host pid \([0-9][0-9]*\),.*/\1/p' || true
}

# True while the started process runs and is still our host (a reused pid is not).
private_host_running() {
  local comm state
  [ -n "$private_host_pid" ] && [ -r "/proc/$private_host_pid/stat" ] || return 1
  read -r _ comm state _ <"/proc/$private_host_pid/stat" 2>/dev/null || return 1
  [ "$comm" = "(qel-kernel)" ] && [ "$state" != Z ]
}

private_host_start() {
  private_host_kernel=$1 private_host_dir=$2
  shift 2
  [ -d "$private_host_dir" ] || mkdir -m 700 "$private_host_dir"
  # A detached host reads the user's scenario file unless told of one: point it at none.  Its
  # start errors go to a file, printed when it fails.
  if ! QEL_KERNEL_CONFIG="$private_host_dir/no-scenario.toml" \
      "$private_host_kernel" --daemon --dir "$private_host_dir" --persistent "$@" \
      </dev/null >/dev/null 2>"$private_host_dir/start.log"; then
    echo "the kernel host did not start in $private_host_dir:"
    cat "$private_host_dir/start.log"
    return 1
  fi
  private_host_pid=$(private_host_query_pid)
  if [ -z "$private_host_pid" ]; then
    echo "the kernel host in $private_host_dir does not answer"
    "$private_host_kernel" stop --dir "$private_host_dir" >/dev/null 2>&1 || true
    return 1
  fi
  export QEL_KERNEL_DIR=$private_host_dir QEL_KERNEL_AUTOSTART=0
}

private_host_stop() {
  [ -n "$private_host_pid" ] || return 0
  if ! "$private_host_kernel" stop --dir "$private_host_dir" >/dev/null 2>&1; then
    local sig
    for sig in TERM KILL; do
      private_host_running || break
      kill -s "$sig" "$private_host_pid" 2>/dev/null || true
      for _ in $(seq 100); do private_host_running || break; sleep 0.05; done
    done
  fi
  private_host_pid=""
}
