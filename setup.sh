#!/bin/sh
# The Debian packages the kit needs, in groups, and their installation: the one list of them.
# Installs what is missing (through sudo when not root) and says what; does nothing when all
# is there. The README's first line and CI call it; CMake names it when a package is missing.
#   ./setup.sh                      install the default groups' missing packages
#   ./setup.sh --check              list what is missing; exit 1 when anything is
#   ./setup.sh --groups a,b [...]   choose the groups ("default" among them, or "all"); --list
# With the panel group it also fetches the panel page's npm packages, pinned by panel/'s lock
# file, into panel/node_modules (as the calling user, not root).
set -eu

# group: packages. The default groups are what the build, the docs target and the test suite
# use; the others are for the benchmarks and for parts that use them once they are built.
groups='
build: cmake g++ make pkg-config libtomlplusplus-dev libhdf5-dev libsystemd-dev
tests: libgtest-dev libgmock-dev clang libclang-rt-14-dev python3-pytest python3-pil lintian systemd
python: python3-dev pybind11-dev python3-numpy python3-setuptools python3-pip python3-wheel python3-venv python3-h5py python3-matplotlib
reference: doxygen
packages: dpkg-dev file lintian
man: man-db
bench: libbenchmark-dev
network: nats-server libnats-dev nlohmann-json3-dev
network-tests: nftables vde2 iproute2
fresh: debootstrap
panel: python3-aiohttp chromium chromium-driver python3-selenium npm
'
default_groups=build,tests,python,reference,packages,man,network,panel

usage() {
  sed -n '5,7s/^#  //p' "$0" >&2
  exit 2
}

check=0 chosen=$default_groups
while [ $# -gt 0 ]; do
  case $1 in
    --check) check=1 ;;
    --groups) [ $# -ge 2 ] || usage; chosen=$2; shift ;;
    --groups=*) chosen=${1#--groups=} ;;
    --list) printf '%s\n' "$groups" | sed '/^$/d'; echo "default: $default_groups"; exit 0 ;;
    -h|--help) usage ;;
    *) echo "setup.sh: unknown argument '$1'" >&2; usage ;;
  esac
  shift
done

# The packages of the chosen groups, each once.
wanted=""
known=$(printf '%s\n' "$groups" | sed -n 's/^\([a-z-]*\):.*/\1/p')
[ "$chosen" = all ] && chosen=$(printf '%s\n' "$known" | paste -sd, -)
chosen=$(printf '%s\n' "$chosen" | sed "s/\(^\|,\)default\(,\|$\)/\1$default_groups\2/")
for g in $(printf '%s\n' "$chosen" | tr ',' ' '); do
  printf '%s\n' "$known" | grep -qx -- "$g" || { echo "setup.sh: no group '$g' (--list shows them)" >&2; exit 2; }
  for p in $(printf '%s\n' "$groups" | sed -n "s/^$g: //p"); do
    case " $wanted " in *" $p "*) ;; *) wanted="$wanted $p" ;; esac
  done
done

missing=""
for p in $wanted; do
  # An npm of the machine's own (outside Debian's packages) serves as well.
  [ "$p" = npm ] && command -v npm >/dev/null && continue
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = installed ] || missing="$missing $p"
done

# The panel page's npm packages, when the panel group is chosen and they are not there yet.
here=$(cd "$(dirname "$0")" && pwd)
npm_missing=0
case " $wanted " in
  *" npm "*) [ -d "$here/panel/node_modules/uplot" ] || npm_missing=1 ;;
esac

if [ $check = 1 ]; then
  [ -z "$missing" ] && [ $npm_missing = 0 ] && exit 0
  [ -n "$missing" ] && echo "missing Debian packages:$missing" >&2
  [ $npm_missing = 1 ] && echo "missing: the panel's npm packages (npm ci in panel/)" >&2
  exit 1
fi

fetch_npm() {
  [ $npm_missing = 1 ] || return 0
  echo "setup.sh: fetching the panel's npm packages (npm ci in panel/)" >&2
  (cd "$here/panel" && npm ci --no-audit --no-fund --loglevel=error)
}

if [ -z "$missing" ]; then
  fetch_npm
  exit 0
fi

echo "setup.sh: installing$missing" >&2
if [ "$(id -u)" = 0 ]; then
  as_root=""
elif command -v sudo >/dev/null; then
  as_root=sudo
else
  echo "setup.sh: not root and no sudo: as root, run apt-get install$missing" >&2
  exit 1
fi
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fetch_npm
