#!/bin/sh
# Makes the package of version 1.0.0 (korvane-alarm-1.0.0/) for the upgrade
# tests: make_old_package.sh BIN_DIR OUT.deb
# In files.txt, t is the settings template and p a program of BIN_DIR. The
# archive lists exactly those entries, as that version's did: not /opt,
# which dpkg-deb would add.
set -eu
here=$(cd "$(dirname "$0")" && pwd)/korvane-alarm-1.0.0
bin=$1
out=$(realpath -m "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -m 0755 "$tree" "$tree/opt"
: >"$work/members"
while read -r type mode path target; do
    case "$type" in
    d) mkdir -p "$tree/$path" ;;
    f) printf 'korvane-alarm 1.0.0: %s\n' "$path" >"$tree/$path" ;;
    t) printf '[System]\r\nCom=COM1\r\nBps=9600\r\nSound=1\r\nLight=1\r\nWorkTime=5\r\nShutup=quorrath\r\n' >"$tree/$path" ;;
    p) cp "$bin/${path##*/}" "$tree/$path" ;;
    l) ln -s "$target" "$tree/$path" ;;
    esac
    [ "$type" = l ] || chmod "$mode" "$tree/$path"
    echo "./$path" >>"$work/members"
done <"$here/files.txt"
mkdir "$work/control"
sed "s/@ARCH@/$(dpkg --print-architecture)/" "$here/control" >"$work/control/control"
for script in preinst postinst postrm; do
    install -m 0755 "$here/$script" "$work/control/$script"
done
(cd "$work/control" && tar --owner=0 --group=0 --numeric-owner -czf ../control.tar.gz ./control ./preinst ./postinst ./postrm)
(cd "$tree" && tar --owner=0 --group=0 --numeric-owner --no-recursion -czf ../data.tar.gz ./ -T ../members)
echo 2.0 >"$work/debian-binary"
rm -f "$out"
(cd "$work" && ar rc "$out" debian-binary control.tar.gz data.tar.gz)
