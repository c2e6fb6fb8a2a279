#!/bin/sh
# Checks coolboard.service offline: systemd-analyze verify finds no fault (its
# Documentation= page is looked up under MAN_DIR), the security exposure is
# at most 2.0 of 10, the service restarts after every end, runs the failsafe
# after every stop, and has a watchdog that the program's keep-alives reach.
# Usage: check-unit.sh UNIT MAN_DIR
set -eu
unit=$1
man_dir=$2

# verify goes on past a line it cannot parse, with a warning naming the file.
verify=$(MANPATH=$man_dir systemd-analyze verify "$unit" 2>&1) || {
    printf '%s\n' "$verify" >&2
    exit 1
}
if printf '%s\n' "$verify" | grep -qF "$(basename "$unit")"; then
    printf '%s\n' "$verify" >&2
    exit 1
fi

# A stray SIGTERM or SIGHUP counts as a clean exit: only Restart=always
# restarts after it. "-": a failsafe that cannot reach the board does not
# fail the unit.
# A hang ends in a kill only with the watchdog on, and the program's
# keep-alives count only from the main process over an AF_UNIX socket.
if ! grep -qE '^WatchdogSec=[1-9][0-9]*s?$' "$unit"; then
    printf '%s: no WatchdogSec= of whole seconds\n' "$unit" >&2
    exit 1
fi
for line in 'Restart=always' 'ExecStopPost=-/usr/sbin/coolboard-failsafe' 'Type=notify' \
    'NotifyAccess=main' 'RestrictAddressFamilies=AF_UNIX'; do
    if ! grep -qx "$line" "$unit"; then
        printf '%s: no line %s\n' "$unit" "$line" >&2
        exit 1
    fi
done

report=$(systemd-analyze security --offline=true "$unit" 2>&1) || true
exposure=$(printf '%s\n' "$report" | sed -n 's/^→ Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p')
if [ -z "$exposure" ]; then
    printf '%s\nno exposure level in the report\n' "$report" >&2
    exit 1
fi
echo "exposure $exposure"
if ! awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }'; then
    printf '%s\nexposure %s is above 2.0\n' "$report" "$exposure" >&2
    exit 1
fi
