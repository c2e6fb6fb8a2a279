#!/bin/sh
# install-on-pi.sh on fake roots that hold the real layouts of Raspberry Pi
# OS images, with stand-ins for apt, dpkg, cmake and raspi-config: each
# resulting config.txt and module file exactly, its output, the commands it
# runs in their order, a second run that changes nothing, --dry-run that
# changes nothing, and --uninstall that gives the original bytes back.
# Usage: check-install.sh SCRIPT      (expected results beside this file)
set -eu
script=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    printf 'FAIL %s: %s\n' "$case" "$1" >&2
    failures=$((failures + 1))
}

# Differences, with the dated backup's name and the test's folder made steady.
same() { # expected file, actual file, what
    sed -e 's/coolboard-[0-9]\{8\}-[0-9]\{6\}/coolboard-DATE/' -e "s|$work/$case/|/|g" "$2" >"$2.steady"
    if ! cmp -s "$1" "$2.steady"; then
        fail "$3 differs from ${1#"$here"/}"
        diff -u "$1" "$2.steady" >&2 || true
    fi
}

# The board: its device tree's model (none on a PC), its revision code, its
# config.txt where the firmware reads it, and what its image has.
make_root() { # model, revision, config, where, flags
    root=$work/$case/root
    mkdir -p "$root/proc" "$root/etc" "$root/usr/bin" "$root/$4"
    if [ -n "$1" ]; then
        mkdir -p "$root/proc/device-tree"
        printf '%s\000' "$1" >"$root/proc/device-tree/model"
    fi
    printf 'processor\t: 0\nRevision\t: %s\nSerial\t\t: 00000000c0ffee00\n' "$2" >"$root/proc/cpuinfo"
    cp "$here/configs/$3" "$root/$4/config.txt"
    case $5 in *overlay*)
        mkdir -p "$root/$4/overlays"
        : >"$root/$4/overlays/ws2812-pio.dtbo"
        ;;
    esac
    case $5 in *raspi-config*) ln -s "$here/stand-in" "$root/usr/bin/raspi-config" ;; esac
}

# A clone of the project: the script and the line that gives the version.
make_clone() {
    clone=$work/$case/coolboard
    mkdir -p "$clone"
    cp "$script" "$clone/install-on-pi.sh"
    grep '^project(coolboard VERSION' "$here/../../CMakeLists.txt" >"$clone/CMakeLists.txt"
}

make_stand_ins() { # flags
    STAND_IN_STATE=$work/$case/state
    mkdir -p "$STAND_IN_STATE" "$work/$case/bin"
    for name in apt-get dpkg-query dpkg cmake runuser; do
        ln -s "$here/stand-in" "$work/$case/bin/$name"
    done
    case $1 in *tools*) for package in cmake g++ make; do : >"$STAND_IN_STATE/installed.$package"; done ;; esac
    case $1 in *armhf*) STAND_IN_ARCH=armhf ;; *) STAND_IN_ARCH=arm64 ;; esac
    : >"$STAND_IN_STATE/calls"
    export STAND_IN_STATE STAND_IN_ARCH
}

run() { # output file, arguments
    output=$1
    shift
    status=0
    COOLBOARD_ROOT=$root PATH="$work/$case/bin:$PATH" sh "$clone/install-on-pi.sh" "$@" \
        >"$output" 2>&1 || status=$?
}

# name | device-tree model | revision | config.txt | where | the image's flags
while IFS='|' read -r case model revision config where flags; do
    expected=$here/expected/$case
    make_root "$model" "$revision" "$config" "$where" "$flags"
    make_clone
    make_stand_ins "$flags"
    config_txt=$root/$where/config.txt
    modules=$root/etc/modules-load.d/i2c-dev.conf

    run "$work/$case/dry-run" --dry-run
    same "$expected.dry-run" "$work/$case/dry-run" "--dry-run's output"
    cmp -s "$here/configs/$config" "$config_txt" || fail "--dry-run changed config.txt"
    [ ! -e "$modules" ] || fail "--dry-run made the module file"
    [ ! -s "$STAND_IN_STATE/calls" ] || fail "--dry-run ran $(head -n 1 "$STAND_IN_STATE/calls")"

    run "$work/$case/install"
    same "$expected.install" "$work/$case/install" "the output"
    if [ -f "$expected.refused" ]; then
        [ "$status" -eq 1 ] || fail "exit status $status, not 1"
        cmp -s "$here/configs/$config" "$config_txt" || fail "a refusal changed config.txt"
        [ ! -s "$STAND_IN_STATE/calls" ] || fail "a refusal ran $(head -n 1 "$STAND_IN_STATE/calls")"
        continue
    fi
    [ "$status" -eq 0 ] || fail "exit status $status"
    same "$expected.config.txt" "$config_txt" "config.txt"
    if [ -f "$expected.i2c-dev.conf" ]; then
        same "$expected.i2c-dev.conf" "$modules" "i2c-dev.conf"
    elif [ -e "$modules" ]; then
        fail "made $modules"
    fi
    same "$expected.calls" "$STAND_IN_STATE/calls" "the commands run"
    if ! cmp -s "$here/configs/$config" "$config_txt"; then
        set -- "$root/$where"/config.txt.coolboard-*
        cmp -s "$here/configs/$config" "$1" || fail "no backup of the old config.txt beside it"
    fi

    : >"$STAND_IN_STATE/calls"
    cp "$config_txt" "$work/$case/configured"
    run "$work/$case/again"
    same "$expected.again" "$work/$case/again" "a second run's output"
    cmp -s "$work/$case/configured" "$config_txt" || fail "a second run changed config.txt"
    [ ! -s "$STAND_IN_STATE/calls" ] || fail "a second run ran $(head -n 1 "$STAND_IN_STATE/calls")"

    run "$work/$case/uninstall" --uninstall
    [ "$status" -eq 0 ] || fail "--uninstall's exit status $status"
    same "$expected.uninstall" "$work/$case/uninstall" "--uninstall's output"
    cmp -s "$here/configs/$config" "$config_txt" || fail "--uninstall did not give config.txt's bytes back"
    [ ! -e "$modules" ] || fail "--uninstall left $modules"
    [ "$(cat "$STAND_IN_STATE/calls")" = "apt-get purge -y coolboard" ] ||
        fail "--uninstall ran $(cat "$STAND_IN_STATE/calls")"
done <<CASES
pi5-bookworm|Raspberry Pi 5 Model B Rev 1.0|d04170|bookworm-64.txt|boot/firmware|raspi-config overlay
pi5-trixie|Raspberry Pi 5 Model B Rev 1.0|d04170|trixie-64.txt|boot/firmware|raspi-config overlay tools
pi5-sixty-leds|Raspberry Pi 5 Model B Rev 1.0|d04170|pi5-sixty-leds.txt|boot/firmware|raspi-config overlay tools
pi5-no-overlay|Raspberry Pi 5 Model B Rev 1.0|d04170|bookworm-64.txt|boot/firmware|raspi-config
pi4-bookworm|Raspberry Pi 4 Model B Rev 1.4|c03114|bookworm-64.txt|boot/firmware|raspi-config tools
pi3-no-raspi-config|Raspberry Pi 3 Model B Rev 1.2|a02082|bookworm-64.txt|boot/firmware|tools
pi1-bookworm-32|Raspberry Pi Model B Plus Rev 1.2|0010|bookworm-32.txt|boot/firmware|raspi-config armhf
pi4-bullseye-boot|Raspberry Pi 4 Model B Rev 1.1|b03111|bullseye-boot.txt|boot|tools
pi4-servo|Raspberry Pi 4 Model B Rev 1.4|c03114|servo-pi4.txt|boot/firmware|tools
model-b-26-pins|Raspberry Pi Model B Rev 2|000e|bookworm-32.txt|boot/firmware|raspi-config tools armhf
pc||0|bookworm-64.txt|boot/firmware|tools
CASES

[ "$failures" -eq 0 ] || exit 1
echo "install-on-pi.sh: every layout as expected"
