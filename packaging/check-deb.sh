#!/bin/sh
# Checks a coolboard package: its Architecture, that it holds the programs,
# the units, the man pages, the alert rules, the broker's settings as a
# conffile, the copyright and the changelog, its maintainer scripts, and that each program is an ELF file for that
# architecture with Debian's dynamic loader for it, hardened as Debian builds
# its own (PIE, full RELRO with BIND_NOW, stack protector, fortified C library
# calls), with every library it loads in Depends, for bookworm and trixie
# alike.
# Usage: check-deb.sh DEB ARCHITECTURE
set -eu
deb=$1
architecture=$2

case $architecture in
amd64) machine="Advanced Micro Devices X86-64" class=ELF64 loader=/lib64/ld-linux-x86-64.so.2 ;;
arm64) machine=AArch64 class=ELF64 loader=/lib/ld-linux-aarch64.so.1 ;;
armhf) machine=ARM class=ELF32 loader=/lib/ld-linux-armhf.so.3 ;;
*)
    echo "no check for architecture $architecture" >&2
    exit 2
    ;;
esac

fail() {
    echo "$deb: $*" >&2
    exit 1
}

actual=$(dpkg-deb -f "$deb" Architecture)
[ "$actual" = "$architecture" ] || fail "Architecture is $actual, not $architecture"

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
has() {
    printf '%s\n' "$contents" | grep -qxF "$1"
}
# coolboard-shutdown where systemd-shutdown runs every program at a power-off.
programs="./usr/sbin/coolboard ./usr/sbin/coolboard-failsafe ./usr/bin/coolboard-status
    ./usr/lib/systemd/system-shutdown/coolboard-shutdown"
# The emulated board comes with a PC build only, with the preloads it puts
# into the program: for the Pi 5's /dev/leds0, and for the Pi 4's and 3's SoC.
if has ./usr/bin/coolboard-emulator; then
    programs="$programs ./usr/bin/coolboard-emulator"
    has ./usr/share/man/man1/coolboard-emulator.1.gz || fail "no man page for coolboard-emulator"
    has ./usr/lib/coolboard/libcoolboard-leds0.so || fail "no preload for the emulated /dev/leds0"
    has ./usr/lib/coolboard/libcoolboard-soc.so || fail "no preload for the emulated SoC"
fi
for path in $programs ./usr/lib/systemd/system/coolboard.service \
    ./usr/lib/systemd/system/coolboard-console.socket \
    ./usr/lib/systemd/system/coolboard-console.service \
    ./usr/lib/systemd/journald@coolboard.conf.d/coolboard.conf \
    ./usr/lib/systemd/system/coolboard-status.service \
    ./usr/lib/systemd/system/coolboard-status.timer \
    ./usr/lib/systemd/system/coolboard-status-mqtt.service \
    ./usr/lib/systemd/system/coolboard-status-mqtt.timer \
    ./usr/lib/systemd/system/coolboard-status-mqtt-offline.service \
    ./etc/coolboard/mqtt.conf ./usr/share/doc/coolboard/home-assistant.md \
    ./usr/share/man/man8/coolboard.8.gz ./usr/share/man/man8/coolboard-failsafe.8.gz \
    ./usr/share/man/man8/coolboard-shutdown.8.gz \
    ./usr/share/man/man1/coolboard-status.1.gz \
    ./usr/share/doc/coolboard/prometheus/coolboard-rules.yml \
    ./usr/share/doc/coolboard/copyright ./usr/share/doc/coolboard/changelog.gz \
    ./usr/share/doc/coolboard/troubleshooting.md; do
    has "$path" || fail "no $path"
done

control=$(mktemp -d)
trap 'rm -rf "$control"' EXIT
dpkg-deb -e "$deb" "$control/DEBIAN"
scripts="postinst prerm postrm"
# The armhf package is ARMv7 code: its preinst refuses the ARMv6 boards.
[ "$architecture" != armhf ] || scripts="preinst $scripts"
for script in $scripts; do
    [ -x "$control/DEBIAN/$script" ] || fail "no executable $script"
done
# The broker's settings are the owner's: dpkg keeps their edits.
grep -qx /etc/coolboard/mqtt.conf "$control/DEBIAN/conffiles" ||
    fail "/etc/coolboard/mqtt.conf is no conffile"

# One line per entry of Depends, the names of its alternatives separated by
# blanks.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/([^)]*)//g; s/|/ /g; s/  */ /g; s/^ //; s/ $//')
# Succeeds when one entry of Depends names each package given, as alternatives.
depends_on() {
    printf '%s\n' "$depends" | {
        while read -r entry; do
            named=yes
            for package; do
                case " $entry " in
                *" $package "*) ;;
                *) named=no ;;
                esac
            done
            [ "$named" = no ] || exit 0
        done
        exit 1
    }
}
dpkg-deb -x "$deb" "$control/root"
for path in $programs; do
    elf=$control/root/$path
    name=${path##*/}
    header=$(readelf -h "$elf")
    dynamic=$(readelf -d "$elf")
    symbols=$(readelf --dyn-syms -W "$elf" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
    printf '%s\n' "$header" | grep -q "Class: *$class\$" || fail "$name is not $class"
    printf '%s\n' "$header" | grep -q "Machine: *$machine\$" || fail "$name is not for $machine"
    readelf -l "$elf" | grep -qF "[Requesting program interpreter: $loader]" ||
        fail "$name does not load through $loader"

    # PIE: a shared object type, flagged as an executable.
    printf '%s\n' "$header" | grep -q "Type: *DYN " || fail "$name is not position-independent"
    printf '%s\n' "$dynamic" | grep -q "(FLAGS_1).*PIE" || fail "$name has no PIE flag"
    # Full RELRO: the GOT read-only after every symbol was bound at start-up.
    readelf -l "$elf" | grep -q GNU_RELRO || fail "$name has no GNU_RELRO segment"
    printf '%s\n' "$dynamic" | grep -q "(FLAGS).*BIND_NOW" || fail "$name does not bind now"
    printf '%s\n' "$symbols" | grep -qx __stack_chk_fail || fail "$name has no stack protector"
    # Each program calls printf-family functions with a format, which
    # _FORTIFY_SOURCE turns into their checked forms.
    fortified=$(printf '%s\n' "$symbols" | grep -v '^__stack_chk' | grep '^__.*_chk$' | tr '\n' ' ')
    [ -n "$fortified" ] || fail "$name calls no fortified function"
    echo "$name: PIE, RELRO, BIND_NOW, __stack_chk_fail, ${fortified% }"

    # Depends is written by hand: every library the program loads must be in it.
    for library in $(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        case $library in
        # arm64 takes the stack protector's guard from the dynamic loader.
        libc.so.6 | libm.so.6 | ld-linux-*.so.*) packages=libc6 ;;
        libstdc++.so.6) packages=libstdc++6 ;;
        libgcc_s.so.1) packages=libgcc-s1 ;;
        libumockdev.so.0) packages=libumockdev0 ;;
        libmosquitto.so.1) packages=libmosquitto1 ;;
        # Renamed in trixie: the package must name both, so that it installs
        # on bookworm and on trixie.
        libglib-2.0.so.0 | libgobject-2.0.so.0 | libgio-2.0.so.0)
            packages="libglib2.0-0t64 libglib2.0-0"
            ;;
        *) fail "$name loads $library, which no Depends names" ;;
        esac
        # shellcheck disable=SC2086 # one argument per package
        depends_on $packages || fail "Depends lacks $packages for $library of $name"
    done
done
# The emulated board preloads umockdev's and libfaketime's libraries.
if has ./usr/bin/coolboard-emulator; then
    for package in umockdev libfaketime; do
        depends_on "$package" || fail "Depends lacks $package for coolboard-emulator"
    done
fi
echo "$deb: $architecture, $machine"
