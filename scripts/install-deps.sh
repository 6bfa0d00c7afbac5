#!/usr/bin/env bash
# Installs the Debian packages of one list that are missing:
#   install-deps.sh demo   what the programs and the simulator need (packages-demo.txt)
#   install-deps.sh test   that and what the tests need (packages.txt); the default
# --log FILE: apt's own output is appended to FILE instead of the terminal.
# Prints one line: how many packages it installs, or that none is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list=test
log=
while [ $# -gt 0 ]; do
    case "$1" in
        demo|test) list=$1 ;;
        --log) log=${2:?--log needs a file}; shift ;;
        *) echo "install-deps.sh: unknown argument $1 (demo, test, --log FILE)" >&2; exit 2 ;;
    esac
    shift
done
files=("$here/packages-demo.txt")
[ "$list" = test ] && files+=("$here/packages.txt")
mapfile -t wanted < <(cat "${files[@]}" | sed 's/#.*//; s/^\s*//; s/\s*$//; /^$/d')
missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "installing 0 packages: the ${#wanted[@]} of the $list list are there"
    exit 0
fi
# As root apt runs itself (a fresh Debian root has no sudo); a user needs sudo.
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "install-deps.sh: ${#missing[@]} packages are missing (${missing[*]}); run as root, or install sudo" >&2
        exit 1
    fi
    sudo=(sudo)
fi
echo "installing ${#missing[@]} packages (with what they pull in): ${missing[*]}"
run() {
    if [ -n "$log" ]; then "$@" >>"$log" 2>&1; else "$@"; fi
}
run "${sudo[@]}" apt-get update -qq
run "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
