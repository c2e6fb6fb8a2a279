#!/bin/sh
# Checks a unit of the package offline: systemd-analyze verify finds no fault
# (its Documentation= pages are looked up under MAN_DIR), a service's
# security exposure is at most 2.0 of 10, and each unit has what it is there
# for. coolboard.service restarts after every end, runs the failsafe after
# every stop, has a watchdog that the program's keep-alives reach, ends a
# start-up that hangs, and hands its console lines to coolboard-console.socket,
# whose service puts them in the log namespace kept in memory.
# coolboard-status.service runs the tool once as a user of its own in the i2c
# group, keeps the file of a board with a fault and of a look not taken,
# leaves no journal line when all is well (its device nodes named by
# driver, so that systemd 252 has none to warn of), and cannot be enabled but
# through its timer; coolboard-status.timer runs it every 15 s, to the
# second. coolboard-status-mqtt.service publishes once, with the network
# and the broker's password as a credential, and coolboard-status-mqtt.timer
# runs it every 30 s; coolboard-status-mqtt-offline.service, active with the
# timer, publishes "offline" when it stops. Those two, with the network,
# are held to 2.0 too.
# Usage: check-unit.sh UNIT MAN_DIR
set -eu
unit=$1
man_dir=$2

# verify goes on past a line it cannot parse, with a warning naming the file.
# The package's own programs are not installed on the build machine: verify
# fails on their absence alone, which the package's check covers.
absent=': Command /usr/bin/coolboard-status is not executable: No such file or directory$'
failed=no
verify=$(MANPATH=$man_dir systemd-analyze verify "$unit" 2>&1) || failed=yes
others=$(printf '%s\n' "$verify" | grep -v "$absent" || true)
if { [ "$failed" = yes ] && [ "$others" = "$verify" ]; } ||
    printf '%s\n' "$others" | grep -qF "$(basename "$unit")"; then
    printf '%s\n' "$verify" >&2
    exit 1
fi

has_lines() {
    for line; do
        if ! grep -qx "$line" "$unit"; then
            printf '%s: no line %s\n' "$unit" "$line" >&2
            exit 1
        fi
    done
}

# Run every few seconds, a unit must name its device nodes by driver: systemd
# 252 warns at each start of a DeviceAllow= path that does not exist, and a Pi
# has one I2C bus node of the two.
by_driver() {
    has_lines 'DevicePolicy=closed' 'DeviceAllow=char-i2c rw'
    if grep -q '^DeviceAllow=/' "$unit"; then
        printf '%s: a DeviceAllow= path in a unit run every few seconds\n' "$unit" >&2
        exit 1
    fi
}

case $(basename "$unit") in
coolboard.service)
    # A stray SIGTERM or SIGHUP counts as a clean exit: only Restart=always
    # restarts after it. "-": a failsafe that cannot reach the board does not
    # fail the unit.
    # A hang ends in a kill only with the watchdog on, and the program's
    # keep-alives count only from the main process over an AF_UNIX socket.
    # A start-up that hangs, before the watchdog counts, ends too.
    for setting in WatchdogSec TimeoutStartSec; do
        if ! grep -qE "^$setting=[1-9][0-9]*s?\$" "$unit"; then
            printf '%s: no %s= of whole seconds\n' "$unit" "$setting" >&2
            exit 1
        fi
    done
    # The console lines into memory, the faults to the journal on disk.
    has_lines 'Restart=always' 'ExecStopPost=-/usr/sbin/coolboard-failsafe' 'Type=notify' \
        'NotifyAccess=main' 'RestrictAddressFamilies=AF_UNIX' 'Wants=coolboard-console.socket' \
        'StandardOutput=file:/run/coolboard-console' 'StandardError=journal'
    ;;
coolboard-console.socket)
    has_lines 'ListenFIFO=/run/coolboard-console' 'Service=coolboard-console.service'
    ;;
coolboard-console.service)
    # The lines from the FIFO into the log namespace that journald keeps in
    # memory alone.
    has_lines 'StandardInput=socket' 'LogNamespace=coolboard' 'Restart=always' 'DynamicUser=yes'
    ;;
coolboard-status.service)
    # Status 1, a fault of the board, and 2, a look not taken, must still
    # reach the file; root's copy and rename within the collector's folder
    # put it in place. A healthy run leaves no line in the journal.
    has_lines 'Type=oneshot' 'DynamicUser=yes' 'SupplementaryGroups=i2c' \
        'SuccessExitStatus=1 2' 'CapabilityBoundingSet=' 'StateDirectory=coolboard-status' \
        'LogLevelMax=notice' 'SyslogIdentifier=coolboard-status' \
        "ExecStartPost=+/bin/sh -c 'cp /var/lib/coolboard-status/coolboard.prom /var/lib/prometheus/node-exporter/.coolboard.prom.next \&\& mv -f /var/lib/prometheus/node-exporter/.coolboard.prom.next /var/lib/prometheus/node-exporter/coolboard.prom'"
    by_driver
    if grep -q '^\[Install\]' "$unit"; then
        printf '%s: an [Install] section; only the timer is enabled\n' "$unit" >&2
        exit 1
    fi
    ;;
coolboard-status.timer)
    # The rules call the file stale after three minutes without a change: a
    # timer's default accuracy of a minute would take a third of that.
    has_lines 'OnBootSec=15s' 'OnUnitActiveSec=15s' 'AccuracySec=1s' 'WantedBy=timers.target'
    ;;
coolboard-status-mqtt.service)
    # Status 1 is a board fault, published; status 2 fails the run.
    # Stopped with the timer, before the offline unit's stop.
    has_lines 'Type=oneshot' 'DynamicUser=yes' 'SupplementaryGroups=i2c' 'SuccessExitStatus=1' \
        'ExecStart=/usr/bin/coolboard-status --mqtt' 'CapabilityBoundingSet=' \
        'PartOf=coolboard-status-mqtt.timer' \
        'LogLevelMax=notice' 'LoadCredential=mqtt-password:/etc/credstore/coolboard-mqtt-password' 'SetCredential=mqtt-password:\\n' \
        'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX' 'Wants=nss-lookup.target' \
        'After=nss-lookup.target'
    by_driver
    if grep -q '^\[Install\]' "$unit"; then
        printf '%s: an [Install] section; only the timer is enabled\n' "$unit" >&2
        exit 1
    fi
    ;;
coolboard-status-mqtt-offline.service)
    # Started with the timer, stopped with it.
    has_lines 'Type=oneshot' 'RemainAfterExit=yes' 'PartOf=coolboard-status-mqtt.timer' \
        'ExecStop=/usr/bin/coolboard-status --mqtt-offline' 'DynamicUser=yes' \
        'LoadCredential=mqtt-password:/etc/credstore/coolboard-mqtt-password' 'SetCredential=mqtt-password:\\n' \
        'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX' 'Wants=nss-lookup.target' \
        'After=nss-lookup.target'
    ;;
coolboard-status-mqtt.timer)
    # expire_after, 90 s, outlasts one missed run of 30 s.
    has_lines 'OnBootSec=15s' 'OnUnitActiveSec=30s' 'AccuracySec=1s' 'WantedBy=timers.target' \
        'Wants=coolboard-status-mqtt-offline.service'
    ;;
*)
    printf '%s: no checks for this unit\n' "$unit" >&2
    exit 2
    ;;
esac

case $unit in
*.service) ;;
*) exit 0 ;;
esac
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
