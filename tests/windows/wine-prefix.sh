#!/usr/bin/env bash
# Makes (once) and checks the Wine prefix the Windows tests run in:
#   wine-prefix.sh PREFIX PORTS
# PREFIX lies in the build folder, never in $HOME. COM1..COM9 are mapped
# through the registry to PORTS/COM1..COM9, links that each test points at a
# pseudo-terminal of its own; COM10 and up go to PORTS/none, which is never
# made, so no run can reach a serial device of this machine: Wine maps the
# first free COMn to /dev/ttyS0 on every cold start, and the only one it
# leaves free is COM256 (beyond its table), which no program here can name. The CJK font is linked so that boxes show their Chinese, and SimSun
# (宋体) is the AR PL UMing font. Ends with 1 when the mapping is not as asked.
set -euo pipefail
prefix=$1
ports=$2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$ports"
stamp="$prefix/korvane-ports"

if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$ports" ]; then
    wineboot -i >/dev/null 2>&1
    reg=$(mktemp --suffix=.reg)
    trap 'rm -f "$reg"' EXIT
    uming="uming.ttc,AR PL UMing CN"
    {
        printf 'Windows Registry Editor Version 5.00\r\n\r\n'
        printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
        for n in $(seq 1 256); do
            if [ "$n" -le 9 ]; then target="$ports/COM$n"; else target="$ports/none"; fi
            printf '"COM%d"="%s"\r\n' "$n" "$target"
        done
        printf '\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\r\n'
        for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "Segoe UI"; do
            # REG_MULTI_SZ as UTF-16LE hex: the font file and face, doubly ended.
            hex=$(printf '%s\0\0' "$uming" | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 -v | tr -s ' \n' ',' |
                sed 's/^,//; s/,$//')
            printf '"%s"=hex(7):%s\r\n' "$face" "$hex"
        done
        printf '\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\r\n'
        printf '"SimSun"="AR PL UMing CN"\r\n"宋体"="AR PL UMing CN"\r\n'
    } | iconv -f UTF-8 -t UTF-16 >"$reg"
    wine regedit /S "$(winepath -w "$reg")" >/dev/null 2>&1
    # The ports are mapped when the server starts: start it once more.
    wineserver -w
    wineboot -r >/dev/null 2>&1
    wineserver -w
    echo "$ports" >"$stamp"
fi

# Start menu entries that an installer test left (a run cut short): shortcuts
# to folders that are gone slow the start of the next Wine desktop.
rm -rf "$prefix"/drive_c/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu"/Programs/Korvane

# Every cold start maps the ports anew: check what this one did.
wineboot >/dev/null 2>&1 || true
for n in $(seq 1 9); do
    link=$(readlink "$prefix/dosdevices/com$n" || true)
    if [ "$link" != "$ports/COM$n" ]; then
        echo "COM$n leads to '${link}', not to $ports/COM$n" >&2
        exit 1
    fi
done
for n in $(seq 10 255); do
    case $(readlink "$prefix/dosdevices/com$n" || true) in
    /dev/*)
        echo "COM$n leads to a device of this machine" >&2
        exit 1
        ;;
    esac
done
echo "prefix $prefix: COM1..COM9 in $ports, COM10..COM255 dead"
