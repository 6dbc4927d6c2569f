#!/usr/bin/env bash
# The README's first two lines, exactly as they stand, on a fresh Debian 12 root made with
# debootstrap (git, cmake, g++, make and sudo added, nothing else): as root and as an ordinary
# user with sudo, each in a fresh clone of this repository's HEAD, each in its own copy of the
# root. Needs root (debootstrap, chroot, mounts) and minutes, so CI runs it, not ctest.
# The base root is made once and kept in QEL_FRESH_ROOT_CACHE (/var/cache/qel-fresh-root), with
# the apt archive the runs share (the second run installs from what the first downloaded);
# every run starts from an untouched copy of the base.
# The runs go one after the other, never side by side: two builds at once exhaust the memory of
# a small machine. Each is bounded by QEL_FRESH_ROOT_TIMEOUT seconds.
# Usage: fresh_root.sh [root] [user]    (both, root first, by default)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cache=${QEL_FRESH_ROOT_CACHE:-/var/cache/qel-fresh-root}
mirror=${QEL_FRESH_ROOT_MIRROR:-http://deb.debian.org/debian}
limit=${QEL_FRESH_ROOT_TIMEOUT:-2400}   # seconds for one run of the two lines
whos=("$@")
[ ${#whos[@]} -gt 0 ] || whos=(root user)
[ "$(id -u)" = 0 ] || { echo "fresh_root.sh: needs root (debootstrap, chroot, mount)" >&2; exit 1; }
command -v debootstrap >/dev/null ||
  { echo "fresh_root.sh: needs debootstrap (./setup.sh --groups fresh installs it)" >&2; exit 1; }

mkdir -p "$cache"
base=$cache/base
if [ ! -x "$base/usr/bin/g++" ]; then
  echo "fresh_root.sh: making the base root in $base (once)" >&2
  rm -rf --one-file-system "$base.tmp"
  timeout 1800 debootstrap --variant=minbase --include=git,cmake,g++,make,sudo bookworm \
    "$base.tmp" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -20 "$cache/debootstrap.log"; echo "fresh_root.sh: debootstrap failed" >&2; exit 1; }
  mv "$base.tmp" "$base"
fi

work=$(mktemp -d /var/tmp/qel-fresh.XXXXXX)
# Ends what still runs inside a root of ours (an auto-started host idles a while), by pid, then
# unmounts what we mounted there and removes it.
release() {  # root_dir
  local r=$1 p m ns=
  [ -d "$r" ] || return 0
  [ -f "$r/.fresh-mnt-ns" ] && ns=$(cat "$r/.fresh-mnt-ns")
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$r" ] ||
       { [ -n "$ns" ] && [ "$(readlink "$p/ns/mnt" 2>/dev/null)" = "$ns" ]; }; then
      kill -9 "${p#/proc/}" 2>/dev/null || true
    fi
  done
  for m in dev/pts dev proc var/cache/apt/archives; do
    if mountpoint -q "$r/$m"; then umount -R -l "$r/$m"; fi
  done
  rm -rf --one-file-system "$r"
}
cleanup() {
  local r
  for r in "$work"/*/root; do release "$r"; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The two lines: the first two of the README's first shell block.
lines=$(awk '/^```sh$/ {f = 1; next} f && /^```/ {exit} f' "$repo/README.md" | head -2)
[ "$(wc -l <<<"$lines")" = 2 ] || { echo "fresh_root.sh: no two lines in the README's first block" >&2; exit 1; }

prepare() {  # who root_dir
  local who=$1 r=$2 home
  cp -a "$base" "$r"
  # The machine's network as it is: its resolver, and the certificate authorities it added
  # (a proxy that signs TLS for the npm fetch); ca-certificates, once setup.sh installs it,
  # trusts them as it does on the machine.
  cp /etc/resolv.conf "$r/etc/resolv.conf"
  if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
    mkdir -p "$r/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$r/usr/local/share/ca-certificates/"
  fi
  mkdir -p "$cache/archives/partial"
  mount --bind "$cache/archives" "$r/var/cache/apt/archives"
  mount -t proc proc "$r/proc"
  mount --rbind /dev "$r/dev"
  mount --make-rslave "$r/dev"
  if [ "$who" = root ]; then
    home=/root
  else
    chroot "$r" useradd -m -s /bin/bash newcomer
    echo "newcomer ALL=(ALL) NOPASSWD: ALL" >"$r/etc/sudoers.d/newcomer"
    chmod 0440 "$r/etc/sudoers.d/newcomer"
    home=/home/newcomer
  fi
  git clone -q "$repo" "$r$home/kit"
  # Each line runs as it stands and must pass on its own (errexit would not stop at a failure
  # inside a line's && list, and the next line would run).
  printf '%s\n' "$lines" >"$r$home/first-lines.sh"
  [ "$who" = root ] || chroot "$r" chown -R newcomer:newcomer "$home"
  echo "$home"
}

run() {  # who
  local who=$1 r=$work/$1/root home spec=() name=root
  mkdir -p "$work/$who"
  home=$(prepare "$who" "$r")
  [ "$who" = root ] || { spec=(--userspec=newcomer:newcomer); name=newcomer; }
  # The root becomes the root of a mount namespace of its own (pivot_root), not a chroot: the
  # kernel refuses user namespaces to a chrooted process, and a browser's sandbox needs them,
  # as it has them on a fresh machine.
  timeout --kill-after=30 "$limit" unshare --mount --propagation private -- /bin/sh -ec '
    r=$1; shift
    mount --rbind "$r" "$r"; cd "$r"; mkdir -p .old-root; pivot_root . .old-root
    cd /; umount -l /.old-root; rmdir /.old-root
    readlink /proc/self/ns/mnt >/.fresh-mnt-ns   # for the cleanup to find what runs in here
    exec chroot "$@"' sh "$r" "${spec[@]}" / /usr/bin/env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME="$home" \
    USER="$name" LANG=C.UTF-8 /bin/bash -c 'cd ~/kit &&
      while IFS= read -r line <&3; do bash -c "$line" </dev/null || exit 1; done 3<~/first-lines.sh'
}

for who in "${whos[@]}"; do
  case $who in root|user) ;; *) echo "fresh_root.sh: '$who' is neither root nor user" >&2; exit 2 ;; esac
done
fail=0 all=$(date +%s)
for who in "${whos[@]}"; do
  start=$(date +%s)
  if run "$who" >"$work/$who.log" 2>&1; then
    echo "fresh root, as $who: the README's first two lines pass ($(($(date +%s) - start)) s)"
  else
    echo "fresh root, as $who: the README's first two lines FAIL ($(($(date +%s) - start)) s); the end of the log:"
    tail -40 "$work/$who.log"
    fail=1
  fi
  cp "$work/$who.log" "$cache/last-$who.log"   # kept for a look after the run
  release "$work/$who/root"
done
echo "fresh root check: $(($(date +%s) - all)) s"
exit $fail
