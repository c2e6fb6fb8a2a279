#!/bin/sh
# Checks a coolboard package: its Architecture, that it holds the program, the
# unit and the man page, that the program is an ELF file for that architecture
# with Debian's dynamic loader for it, and that Depends names every library
# the program and the emulated board load, for bookworm and trixie alike.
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
for path in ./usr/sbin/coolboard ./usr/lib/systemd/system/coolboard.service \
    ./usr/share/man/man8/coolboard.8.gz; do
    printf '%s\n' "$contents" | grep -qxF "$path" || fail "no $path"
done

control=$(mktemp -d)
trap 'rm -rf "$control"' EXIT
dpkg-deb -e "$deb" "$control/DEBIAN"
for script in postinst prerm postrm; do
    [ -x "$control/DEBIAN/$script" ] || fail "no executable $script"
done

dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/sbin/coolboard >"$control/coolboard"
header=$(readelf -h "$control/coolboard")
printf '%s\n' "$header" | grep -q "Class: *$class\$" || fail "program is not $class"
printf '%s\n' "$header" | grep -q "Machine: *$machine\$" || fail "program is not for $machine"
readelf -l "$control/coolboard" | grep -qF "[Requesting program interpreter: $loader]" ||
    fail "program does not load through $loader"
# Depends is written by hand: every library that a program of the package
# loads must be in it. One line per entry of Depends, the names of its
# alternatives separated by blanks.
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
for program in ./usr/sbin/coolboard ./usr/bin/coolboard-emulator; do
    printf '%s\n' "$contents" | grep -qxF "$program" || continue
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "$program" >"$control/program"
    for library in $(readelf -d "$control/program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        case $library in
        libc.so.6 | libm.so.6) packages=libc6 ;;
        libstdc++.so.6) packages=libstdc++6 ;;
        libgcc_s.so.1) packages=libgcc-s1 ;;
        libumockdev.so.0) packages=libumockdev0 ;;
        # Renamed in trixie: the package must name both, so that it installs
        # on bookworm and on trixie.
        libglib-2.0.so.0 | libgobject-2.0.so.0 | libgio-2.0.so.0)
            packages="libglib2.0-0t64 libglib2.0-0"
            ;;
        *) fail "$program loads $library, which no Depends names" ;;
        esac
        # shellcheck disable=SC2086 # one argument per package
        depends_on $packages || fail "Depends lacks $packages for $library of $program"
    done
done
# The emulated board preloads umockdev's and libfaketime's libraries.
if printf '%s\n' "$contents" | grep -qxF ./usr/bin/coolboard-emulator; then
    for package in umockdev libfaketime; do
        depends_on "$package" || fail "Depends lacks $package for coolboard-emulator"
    done
fi
echo "$deb: $architecture, $machine"
