#!/bin/sh
# Runs a command on a root folder of its own, for the package tests:
#   package_root.sh ROOT COMMAND...
# In a mount namespace of this run only, ROOT gets the system's programs
# (/usr/bin beneath a layer of ROOT's own), libraries, /etc and /dev bound in, its own empty dpkg database, and its own
# /opt and /var/opt (and /lib/systemd, /etc/systemd/system), so that
# `dpkg --root=ROOT` installs and purges the package there and what it does
# to /opt is seen alone. ROOT must be absolute.
set -eu
exec unshare --mount --propagation private /bin/sh -eu -c '
root=$1
shift
for d in usr/sbin usr/lib usr/lib64 usr/libexec etc dev proc; do
    [ -d "/$d" ] || continue
    mkdir -p "$root/$d"
    mount --bind "/$d" "$root/$d"
done
# The package puts its commands in /usr/bin: the system'"'"'s commands, with
# what the package adds kept in ROOT (.system/usr-bin), never in the
# system'"'"'s own /usr/bin.
mkdir -p "$root/usr/bin" "$root/.system/usr-bin" "$root/.system/usr-bin-work"
mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$root/.system/usr-bin,workdir=$root/.system/usr-bin-work" \
    "$root/usr/bin"
# The package puts its unit in /lib/systemd/system, which is /usr/lib here,
# and enabled units are links in /etc/systemd/system: folders of ROOT stand in
# for those of the system, so that neither the machine nor a run beside this
# one sees a unit or a link come and go, and the next command on ROOT sees
# them again.
if [ -d "$root/usr/lib/systemd" ]; then
    mkdir -p "$root/.system/lib-systemd" "$root/.system/etc-systemd-system"
    mount --bind "$root/.system/lib-systemd" "$root/usr/lib/systemd"
    mount --bind "$root/.system/etc-systemd-system" "$root/etc/systemd/system"
else
    echo "package_root.sh: /usr/lib/systemd is missing, the unit would land in the system" >&2
    exit 1
fi
for l in bin sbin lib lib64; do
    [ -e "$root/$l" ] || [ -L "$root/$l" ] || ln -s "usr/$l" "$root/$l"
done
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" \
         "$root/usr/share" "$root/usr/local/bin"
mkdir -p -m 1777 "$root/tmp"
# Where deb-systemd-helper keeps the state of the units it installed, as on
# any machine with systemd.
mkdir -p "$root/var/lib/systemd/deb-systemd-helper-enabled"
# A new root gets the folders that the packages of the system own (of those
# the package uses), registered to one stand-in package, as a real system
# has them: dpkg then keeps them when the package goes, and removes the
# others (/opt, /var/opt) when they are left empty.
if [ ! -e "$root/var/lib/dpkg/status" ]; then
    owned=
    for d in /usr /usr/share /usr/share/doc /usr/share/applications /usr/share/icons /usr/share/icons/hicolor \
             /usr/share/icons/hicolor/16x16 /usr/share/icons/hicolor/16x16/apps /usr/share/icons/hicolor/22x22 \
             /usr/share/icons/hicolor/22x22/apps /usr/share/icons/hicolor/24x24 /usr/share/icons/hicolor/24x24/apps \
             /usr/share/icons/hicolor/32x32 /usr/share/icons/hicolor/32x32/apps /usr/share/icons/hicolor/48x48 \
             /usr/share/icons/hicolor/48x48/apps \
             /usr/share/lintian /usr/share/lintian/overrides /lib /lib/systemd /lib/systemd/system /var /var/backups \
             /var/lib/systemd; do
        dpkg-query -S "$d" >/dev/null 2>&1 || continue
        mkdir -p "$root$d"
        owned="$owned$d
"
    done
    printf "%s" "$owned" | sed "1i /." >"$root/var/lib/dpkg/info/korvane-test-system.list"
    printf "Package: korvane-test-system\nStatus: install ok installed\nPriority: optional\nSection: misc\nMaintainer: tests <tests@korvane.invalid>\nArchitecture: all\nVersion: 1\nDescription: the folders that the packages of the system own\n\n" >"$root/var/lib/dpkg/status"
fi
[ -e "$root/var/lib/dpkg/available" ] || : >"$root/var/lib/dpkg/available"
"$@"
' sh "$@"
