#!/bin/sh
# Runs lintian on a coolboard package, of any architecture, offline: fails on
# any error or warning that the package's overrides do not cover, and on any
# override without a comment line right before it that says why.
# Usage: check-lintian.sh DEB
set -eu
deb=$1

overrides=$(dpkg-deb --fsys-tarfile "$deb" |
    tar -xOf - ./usr/share/lintian/overrides/coolboard 2>/dev/null) || overrides=""
unexplained=$(printf '%s\n' "$overrides" |
    awk '/^#/ { why = 1; next } NF && !why { print } { why = 0 }')
if [ -n "$unexplained" ]; then
    printf '%s: lintian override without a reason:\n%s\n' "$deb" "$unexplained" >&2
    exit 1
fi

status=0
report=$(lintian --fail-on error,warning --show-overrides "$deb" 2>&1) || status=$?
# lintian notes that it runs as root, as CI does.
printf '%s\n' "$report" | grep -v '^running with root privileges is not recommended!$' || true
if [ "$status" -ne 0 ]; then
    echo "$deb: lintian found errors or warnings" >&2
    exit 1
fi
echo "$deb: lintian clean"
