#!/bin/sh
# Formats the man page as man(1) shows it on an 80-column terminal and fails on
# any warning from groff or man, an over-wide table among them.
# Usage: check-man.sh PAGE
set -eu
page=$1

warnings=$( { groff -t -man -Tutf8 -ww -z "$page" && MANWIDTH=80 man --warnings -l "$page" >/dev/null; } 2>&1)
if [ -n "$warnings" ]; then
    printf '%s\n' "$warnings" >&2
    exit 1
fi
