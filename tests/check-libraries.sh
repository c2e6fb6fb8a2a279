#!/bin/sh
# The programs load the C library alone (and its dynamic loader): nothing of
# the C++ runtime, whatever the build type. A libstdc++ that crept in costs
# about 1.3 MiB of resident memory on the board.
# Usage: check-libraries.sh PROGRAM...
set -eu
status=0
for program in "$@"; do
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    for library in $needed; do
        case $library in
        libc.so.6 | ld-linux*.so.*) ;;
        *)
            echo "$program needs $library, not the C library alone" >&2
            status=1
            ;;
        esac
    done
    printf '%s: %s\n' "$(basename "$program")" "$(printf '%s' "$needed" | tr '\n' ' ')"
done
exit $status
