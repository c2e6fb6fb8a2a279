#!/bin/sh
# Checks a coolboard package: its Architecture, that it holds the program, the
# unit and the man page, and that the program is an ELF file for that
# architecture with Debian's dynamic loader for it.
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
# Depends is written by hand: every library the program loads must be in it.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//')
for library in $(readelf -d "$control/coolboard" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    case $library in
    libc.so.6 | libm.so.6) package=libc6 ;;
    libstdc++.so.6) package=libstdc++6 ;;
    libgcc_s.so.1) package=libgcc-s1 ;;
    *) fail "program loads $library, which no Depends names" ;;
    esac
    printf '%s\n' "$depends" | grep -qxF "$package" || fail "Depends lacks $package for $library"
done
echo "$deb: $architecture, $machine"
