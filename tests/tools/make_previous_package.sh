#!/bin/sh
# Makes the package one step before this version, for the upgrade tests:
#   make_previous_package.sh THIS.deb OUT.deb
# The same files and scripts as THIS.deb, as version VERSION~1 (which dpkg
# orders before VERSION), but its programs carry a mark at their end, so
# that an upgrade shows which copies it refreshed.
set -eu
deb=$(realpath "$1")
out=$(realpath -m "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -R "$deb" "$work/tree"
version=$(dpkg-deb -f "$deb" Version)
sed -i "s/^Version: .*/Version: ${version}~1/" "$work/tree/DEBIAN/control"
for program in brimvale quorrath tessaly; do
    printf '\n# korvane-alarm %s~1\n' "$version" >>"$work/tree/opt/korvane-alarm/$program"
done
(cd "$work/tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
    >"$work/tree/DEBIAN/md5sums"
dpkg-deb --root-owner-group -b "$work/tree" "$out" >/dev/null
