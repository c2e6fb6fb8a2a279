#!/bin/sh
# install-on-pi.sh on fake roots that hold the real layouts of Raspberry Pi
# OS images, with stand-ins for apt, dpkg, cmake and for a raspi-config that
# edits config.txt and /etc/modules as the real one does, which the owner
# runs before or after the set-up. Each resulting config.txt is read as the
# firmware reads it, by installer/config-txt.awk, and judged for its board in
# every state of its conditions; where a case has them, its output, files and
# commands are held byte for byte against expected/. In every case --dry-run
# changes nothing, a second run changes nothing, and --uninstall gives the
# owner's files back.
# Usage: check-install.sh SCRIPT INSTALLER    (the script's installer/ folder)
set -eu
script=$1
installer=$2
reader=$installer/config-txt.awk
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    printf 'FAIL %s: %s\n' "$case" "$1" >&2
    failures=$((failures + 1))
}

# Differences, with the test's folder made steady.
same() { # expected file, actual file, what
    if [ ! -f "$2" ]; then
        fail "no $3"
        return
    fi
    sed -e "s|$work/$case/|/|g" "$2" >"$work/$case/steady"
    if ! cmp -s "$1" "$work/$case/steady"; then
        fail "$3 differs from ${1#"$here"/}"
        diff -u "$1" "$work/$case/steady" >&2 || true
    fi
}

# The board: its device tree's model (none on a PC), its revision code, its
# config.txt where the firmware reads it (a file of configs/, or a folder of
# them for a boot folder with includes), and what its image has.
make_root() { # root, model, revision, config, where, flags
    root=$1
    mkdir -p "$root/proc" "$root/etc/modules-load.d" "$root/usr/bin" "$root/$5"
    if [ -n "$2" ]; then
        mkdir -p "$root/proc/device-tree"
        printf '%s\000' "$2" >"$root/proc/device-tree/model"
    fi
    case $6 in
    *armv6*) cpu='model name\t: ARMv6-compatible processor rev 7 (v6l)\n' ;;
    *) cpu='' ;;
    esac
    printf 'processor\t: 0\n%bRevision\t: %s\nSerial\t\t: 00000000c0ffee00\n' "$cpu" "$3" >"$root/proc/cpuinfo"
    if [ -d "$here/configs/$4" ]; then
        cp "$here/configs/$4"/* "$root/$5/"
    else
        cp "$here/configs/$4" "$root/$5/config.txt"
    fi
    # Up to bookworm, kmod reads /etc/modules through a link in
    # /etc/modules-load.d; trixie has neither.
    case $6 in
    *trixie*) ;;
    *)
        printf '# /etc/modules: kernel modules to load at boot time.\n#\n# This file contains the names of kernel modules that should be loaded\n# at boot time, one per line. Lines beginning with "#" are ignored.\n\n' >"$root/etc/modules"
        ln -s ../modules "$root/etc/modules-load.d/modules.conf"
        ;;
    esac
    case $6 in *overlay*)
        mkdir -p "$root/$5/overlays"
        : >"$root/$5/overlays/ws2812-pio.dtbo"
        ;;
    esac
    case $6 in *raspi-config*) ln -s "$here/stand-in" "$root/usr/bin/raspi-config" ;; esac
    case $6 in *crlf*) sed -i 's/$/\r/' "$root/$5"/*.txt ;; esac
    case $6 in
    *symlink-into-folder*)
        mkdir -p "$root/$5/boards"
        mv "$root/$5/config.txt" "$root/$5/boards/pi4.txt"
        ln -s boards/pi4.txt "$root/$5/config.txt"
        ;;
    *symlink*)
        mv "$root/$5/config.txt" "$root/$5/config-pi4.txt"
        ln -s config-pi4.txt "$root/$5/config.txt"
        ;;
    esac
    case $6 in *alias*) ln -s config.txt "$root/$5/extra.txt" ;; esac
    case $6 in *unmounted*) mkdir -p "$root/boot/firmware" ;; esac
    # The last line's end, CR LF or LF, taken off.
    case $6 in *no-final-newline*) perl -0pi -e 's/\r?\n\z//' "$root/$5/config.txt" ;; esac
    # A name for an include that a shell would run, which FAT forbids but a
    # boot folder on NFS allows.
    case $6 in *odd-include*) printf 'dtoverlay=pwm,pin=12,func=4\n' >"$root/$5/a|touch\${IFS}PWNED|e;" ;; esac
    case $6 in *own-modules-file*)
        printf '# off while I debug\n#i2c-dev\n' >"$root/etc/modules-load.d/i2c-dev.conf"
        ;;
    esac
    case $6 in *earlier-modules-file*)
        printf "# The I2C device interface, for the cooling board (coolboard's install-on-pi.sh).\ni2c-dev\n" \
            >"$root/etc/modules-load.d/i2c-dev.conf"
        ;;
    esac
}

# A clone of the project: the script, its awk programs and the line that
# gives the version.
make_clone() {
    clone=$work/$case/coolboard
    mkdir -p "$clone"
    cp "$script" "$clone/install-on-pi.sh"
    cp -r "$installer" "$clone/installer"
    grep '^project(coolboard VERSION' "$here/../../CMakeLists.txt" >"$clone/CMakeLists.txt"
}

make_stand_ins() { # flags
    STAND_IN_STATE=$work/$case/state
    mkdir -p "$STAND_IN_STATE" "$work/$case/bin"
    for name in apt-get dpkg-query dpkg cmake runuser; do
        ln -s "$here/stand-in" "$work/$case/bin/$name"
    done
    case $1 in *tools*) for package in cmake g++ make libmosquitto-dev; do : >"$STAND_IN_STATE/installed.$package"; done ;; esac
    case $1 in *armhf*) STAND_IN_ARCH=armhf ;; *) STAND_IN_ARCH=arm64 ;; esac
    : >"$STAND_IN_STATE/calls"
    export STAND_IN_STATE STAND_IN_ARCH
}

# A real package, as the armhf or arm64 workflow builds one, but for its name,
# version and architecture empty.
make_package() { # name, architecture
    mkdir -p "$work/$case/package/DEBIAN"
    printf 'Package: %s\nVersion: 1.0.0\nArchitecture: %s\nMaintainer: coolboard developers <coolboard@localhost>\nDescription: stands in for the package\n' \
        "$1" "$2" >"$work/$case/package/DEBIAN/control"
    deb=$work/$case/coolboard_1.0.0_$2.deb
    dpkg-deb --root-owner-group --build "$work/$case/package" "$deb" >/dev/null
}

# The owner's raspi-config, on a root.
raspi_config() { # root, arguments
    on=$1
    shift
    STAND_IN_ROOT=$on "$on/usr/bin/raspi-config" "$@"
}

run() { # output file, arguments
    output=$1
    shift
    status=0
    COOLBOARD_ROOT=$root STAND_IN_ROOT=$root PATH="$work/$case/bin:$PATH" sh "$clone/install-on-pi.sh" "$@" \
        >"$output" 2>&1 || status=$?
}

# Every file of the board the set-up may touch, with its bytes' checksum or
# where it links.
snapshot() { # root, file
    (cd "$1" && find boot etc | sort | while read -r path; do
        if [ -L "$path" ]; then
            printf '%s -> %s\n' "$path" "$(readlink "$path")"
        elif [ -f "$path" ]; then
            printf '%s %s\n' "$path" "$(cksum <"$path")"
        else
            printf '%s/\n' "$path"
        fi
    done) >"$2"
}

unchanged() { # snapshot, what changed it
    snapshot "$root" "$work/$case/now"
    if ! cmp -s "$1" "$work/$case/now"; then
        fail "$2 changed the board's files"
        diff -u "$1" "$work/$case/now" >&2 || true
    fi
}

# config.txt as the firmware reads it on this board, in every state of its
# conditions: I2C on, and on a Pi 1 to 4 the analogue audio off and no
# overlay on the PWM or GPIO 12, or on a Pi 5 one ws2812-pio, on GPIO 12 with
# six LEDs, and no other overlay on GPIO 12.
judge() { # when
    if ! awk -f "$reader" -v config="$root/$where/config.txt" -v revision="$revision" \
        >"$work/$case/reading" 2>&1; then
        fail "$1: the reader failed: $(cat "$work/$case/reading")"
        return
    fi
    awk -v strip="$strip" "$TAKES"'
        function verdict() {
            if (!i2c) print state "I2C is off"
            if (strip == "pwm" && audio) print state "the analogue audio is on"
            if (pwm != "") print state pwm " takes the PWM or GPIO 12"
            if (strip == "pio" && strips != 1) print state strips " ws2812-pio overlays, not one"
            if (strip == "pio" && strips == 1 && !right) print state "ws2812-pio is not gpio=12,num_leds=6"
        }
        $1 == "state" {
            if (states++) verdict()
            state = $0 ": "
            i2c = audio = strips = right = 0
            pwm = ""
        }
        $1 == "dtparam" && $3 == "i2c_arm=on" { i2c = 1 }
        $1 == "dtparam" && $3 == "audio=on" { audio = 1 }
        $1 == "dtoverlay" && $3 !~ /^ws2812-pio(,|$)/ && takes($3, strip) { pwm = $3 }
        $1 == "dtoverlay" && $3 ~ /^ws2812-pio(,|$)/ {
            strips++
            right = ("," $3 ",") ~ /,gpio=12,/ && ("," $3 ",") ~ /,num_leds=6,/
        }
        END { if (states) verdict() }
    ' "$work/$case/reading" >"$work/$case/verdict"
    while read -r problem; do
        fail "$1, as the firmware reads it: $problem"
    done <"$work/$case/verdict"
}

# An overlay record of a reading that takes what the strip needs: GPIO 12 on
# any board (a pin parameter at 12, gpio-fan's by default, a pins_ switch
# that names 12; uart5 and spi5, and the DPI displays, on GPIOs 0 to 27), and
# on a Pi 1 to 4 the PWM too (a PWM overlay, or audremap).
TAKES='
function takes(record, strip,   name) {
    name = record
    sub(/,.*/, "", name)
    record = "," tolower(record) ","
    return strip == "pwm" && name ~ /^(pwm|pwm-.*|audremap)$/ ||
           name ~ /^(uart5|spi5-[12]cs|dpi(18|24).*|vc4-kms-dpi-.*|vga666|hyperpixel.*)$/ ||
           record ~ /,[a-z_0-9]*(gpio|pin|interrupt)[a-z_0-9]*=(12|0x0*c),/ ||
           record ~ /,pins(_[0-9]+)*_12(_[0-9]+)*=on,/
}'

# What the owner's own lines do, as the firmware reads them: a reading with
# the places left out, and what the set-up sets or turns off, the I2C and
# audio switches and the overlays on the PWM, GPIO 12 or the strip (with a
# pin parameter that went to one of them).
meaning() { # config.txt
    awk -f "$reader" -v config="$1" -v revision="$revision" | awk -v strip="$strip" "$TAKES"'
        $1 == "state" || $1 == "file" { print; next }
        $1 == "dtparam" && ($3 ~ /^(i2c_arm|audio)=/ || takes("x," $3, strip)) { next }
        $1 == "dtoverlay" && ($3 ~ /^ws2812-pio(,|$)/ || takes($3, strip)) { next }
        { print $1, substr($0, length($1 $2) + 3) }'
}

# name | device-tree model | revision | strip | config | where | flags
#   strip: what the board's strip needs, pwm (Pi 1 to 4), pio (Pi 5) or
#   none (no GPIO 12).
#   flags: raspi-config on the image; i2c-before, i2c-after and
#   i2c-off-after, the owner's raspi-config nonint do_i2c 0 before the
#   set-up, or do_i2c 0 or 1 after it (then the set-up run again); overlay,
#   the Pi 5's ws2812-pio.dtbo; tools, the build tools installed; armhf and
#   armv6; trixie; crlf, and no-final-newline; symlink and
#   symlink-into-folder, config.txt a link beside it or into a folder; alias,
#   an extra.txt that links to config.txt;
#   unmounted, an empty /boot/firmware; odd-include, an include's name that a
#   shell would run; own-modules-file and earlier-modules-file, an
#   /etc/modules-load.d/i2c-dev.conf of the owner's or of an earlier set-up;
#   package, package-wrong-arch, package-other and package-suffix, --package
#   with a coolboard package for the system, one for another, another
#   package, or a file whose name apt does not take.
cases() {
    cat <<CASES
pi5-bookworm|Raspberry Pi 5 Model B Rev 1.0|d04170|pio|bookworm-64.txt|boot/firmware|raspi-config overlay
pi5-trixie|Raspberry Pi 5 Model B Rev 1.0|d04170|pio|trixie-64.txt|boot/firmware|raspi-config overlay tools trixie
pi5-sixty-leds|Raspberry Pi 5 Model B Rev 1.0|d04170|pio|pi5-sixty-leds.txt|boot/firmware|raspi-config overlay tools
pi5-no-overlay|Raspberry Pi 5 Model B Rev 1.0|d04170|pio|bookworm-64.txt|boot/firmware|raspi-config
pi5-include|Raspberry Pi 5 Model B Rev 1.0|d04170|pio|include-pi5|boot/firmware|raspi-config overlay tools
pi4-bookworm|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|bookworm-64.txt|boot/firmware|raspi-config tools
pi4-raspi-config-before|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|bookworm-64.txt|boot/firmware|raspi-config i2c-before tools
pi4-raspi-config-off-after|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|bookworm-64.txt|boot/firmware|raspi-config i2c-off-after tools
pi4-ends-in-cm5|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|ends-in-cm5.txt|boot/firmware|raspi-config i2c-after tools
pi4-appended-under-cm5|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|no-i2c-line.txt|boot/firmware|raspi-config i2c-before tools
pi4-include|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|include-pi4|boot/firmware|tools
pi4-gpio|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|gpio-pi4.txt|boot/firmware|tools
pi4-gpio-12|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|gpio-12-pi4.txt|boot/firmware|tools
pi4-own-line-in-block|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|own-line-in-block.txt|boot/firmware|tools
pi4-line-after-block|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|line-after-block.txt|boot/firmware|tools
pi4-lost-end|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|lost-end.txt|boot/firmware|tools
pi4-sections-in-block|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|sections-in-block.txt|boot/firmware|tools
pi4-section-atop-block|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|section-atop-block.txt|boot/firmware|tools
pi4-own-audio-in-block|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|own-audio-in-block.txt|boot/firmware|tools
pi5-overlay-in-block|Raspberry Pi 5 Model B Rev 1.0|d04170|pio|overlay-in-block-pi5.txt|boot/firmware|overlay tools
pi4-crlf-last-line-off|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|pwm-last.txt|boot/firmware|tools crlf no-final-newline
pi4-link-into-folder|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|link-into-folder|boot/firmware|tools symlink-into-folder
pi5-card-from-pi4-filtered|Raspberry Pi 5 Model B Rev 1.0|d04170|pio|card-from-pi4-filtered|boot/firmware|overlay tools
pi4-alias|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|alias|boot/firmware|tools alias
pi4-include-after-block|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|include-after-block|boot/firmware|tools
pi4-include-in-block|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|include-in-block|boot/firmware|tools
pi4-off-line-after-block|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|off-line-after-block.txt|boot/firmware|tools
pi5-card-from-pi4|Raspberry Pi 5 Model B Rev 1.0|d04170|pio|card-from-pi4|boot/firmware|overlay tools
pi5-gpio-fan|Raspberry Pi 5 Model B Rev 1.0|d04170|pio|gpio-fan-pi5.txt|boot/firmware|overlay tools
pi4-gpio-pin-param|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|gpio-pin-param.txt|boot/firmware|tools
pi4-odd-include|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|odd-include.txt|boot/firmware|tools odd-include
pi4-own-modules-file|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|bookworm-64.txt|boot/firmware|tools own-modules-file
pi4-earlier-modules-file|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|bookworm-64.txt|boot/firmware|tools earlier-modules-file
pi4-crlf-no-final-newline|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|bookworm-64.txt|boot/firmware|tools crlf no-final-newline
pi4-crlf|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|bookworm-64.txt|boot/firmware|tools crlf
pi4-symlink|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|bookworm-64.txt|boot/firmware|tools symlink
pi4-unmounted|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|bookworm-pointer.txt|boot|raspi-config tools unmounted
pi4-package|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|bookworm-64.txt|boot/firmware|raspi-config package
pi4-package-wrong-arch|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|bookworm-64.txt|boot/firmware|raspi-config package-wrong-arch
pi4-package-other|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|bookworm-64.txt|boot/firmware|raspi-config package-other
pi4-package-suffix|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|bookworm-64.txt|boot/firmware|raspi-config package-suffix
pi3-no-raspi-config|Raspberry Pi 3 Model B Rev 1.2|a02082|pwm|bookworm-64.txt|boot/firmware|tools
pi1-bookworm-32|Raspberry Pi Model B Plus Rev 1.2|0010|pwm|bookworm-32.txt|boot/firmware|raspi-config armhf armv6
pi1-package|Raspberry Pi Model B Plus Rev 1.2|0010|pwm|bookworm-32.txt|boot/firmware|raspi-config armhf armv6 package
pi4-bullseye-boot|Raspberry Pi 4 Model B Rev 1.1|b03111|pwm|bullseye-boot.txt|boot|tools
pi4-servo|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|servo-pi4.txt|boot/firmware|tools
model-b-26-pins|Raspberry Pi Model B Rev 2|000e|none|bookworm-32.txt|boot/firmware|raspi-config tools armhf armv6
pc||0|none|bookworm-64.txt|boot/firmware|tools
CASES
    # Each image's own config.txt on each board, with no raspi-config, and
    # with one the owner runs before the set-up or after it.
    while IFS='|' read -r board model revision strip flags; do
        for image in bookworm trixie; do
            case $flags in *armhf*) config=$image-32.txt ;; *) config=$image-64.txt ;; esac
            for owner in "" "raspi-config i2c-before" "raspi-config i2c-after"; do
                printf 'image-%s-%s%s|%s|%s|%s|%s|boot/firmware|%s %s %s\n' "$board" "$image" \
                    "$(printf '%s' "${owner#raspi-config }" | sed 's/^./-&/')" "$model" "$revision" \
                    "$strip" "$config" "$flags" "$image" "$owner"
            done
        done
    done <<BOARDS
pi1|Raspberry Pi Model B Plus Rev 1.2|0010|pwm|armhf armv6 tools
pi3|Raspberry Pi 3 Model B Rev 1.2|a02082|pwm|tools
pi4|Raspberry Pi 4 Model B Rev 1.4|c03114|pwm|tools
pi5|Raspberry Pi 5 Model B Rev 1.0|d04170|pio|overlay tools
zero-2-w|Raspberry Pi Zero 2 W Rev 1.0|902120|pwm|tools
cm4|Raspberry Pi Compute Module 4 Rev 1.0|b03140|pwm|tools
pi400|Raspberry Pi 400 Rev 1.0|c03130|pwm|tools
BOARDS
}

cases >"$work/cases"
while IFS='|' read -r case model revision strip config where flags; do
    expected=$here/expected/$case
    make_root "$work/$case/root" "$model" "$revision" "$config" "$where" "$flags"
    make_clone
    make_stand_ins "$flags"
    config_txt=$root/$where/config.txt
    arguments=""
    case $flags in
    *package-wrong-arch*) make_package coolboard "$([ "$STAND_IN_ARCH" = arm64 ] && echo armhf || echo arm64)" ;;
    *package-other*) make_package coolboard-extras "$STAND_IN_ARCH" ;;
    *package*) make_package coolboard "$STAND_IN_ARCH" ;;
    esac
    case $flags in *package-suffix*)
        mv "$deb" "$deb.1"
        deb=$deb.1
        ;;
    esac
    case $flags in *package*) arguments="--package $deb" ;; esac

    # The owner's files as the set-up finds them, and a copy of them on which
    # the owner's later raspi-config runs too: what --uninstall gives back.
    case $flags in *i2c-before*)
        raspi_config "$root" nonint do_i2c 0
        ;;
    esac
    cp -a "$root" "$work/$case/owners"
    # The module file of an earlier set-up is coolboard's, and goes with it.
    case $flags in *earlier-modules-file*) rm "$work/$case/owners/etc/modules-load.d/i2c-dev.conf" ;; esac
    snapshot "$root" "$work/$case/original"
    : >"$STAND_IN_STATE/calls"

    # shellcheck disable=SC2086 # --package and its file, no blanks
    run "$work/$case/dry-run" --dry-run $arguments
    [ ! -f "$expected.dry-run" ] || same "$expected.dry-run" "$work/$case/dry-run" "--dry-run's output"
    unchanged "$work/$case/original" "--dry-run"
    [ ! -s "$STAND_IN_STATE/calls" ] || fail "--dry-run ran $(head -n 1 "$STAND_IN_STATE/calls")"

    inode=$(stat -L -c %i "$config_txt" 2>/dev/null || true)
    # shellcheck disable=SC2086
    run "$work/$case/install" $arguments
    [ ! -f "$expected.install" ] || same "$expected.install" "$work/$case/install" "the output"
    if [ -f "$expected.refused" ]; then
        [ "$status" -eq 1 ] || fail "exit status $status, not 1"
        unchanged "$work/$case/original" "a refusal"
        [ ! -s "$STAND_IN_STATE/calls" ] || fail "a refusal ran $(head -n 1 "$STAND_IN_STATE/calls")"
        # --uninstall too refuses a block it cannot find the end of, and
        # takes out one that the owner's lines after it undo.
        if [ -f "$expected.uninstalled" ]; then
            run "$work/$case/uninstall" --uninstall
            same "$expected.uninstall" "$work/$case/uninstall" "--uninstall's output"
            [ "$status" -eq 0 ] || fail "--uninstall's exit status $status"
            same "$expected.uninstalled" "$config_txt" "config.txt after --uninstall"
        elif [ -f "$expected.uninstall" ]; then
            run "$work/$case/uninstall" --uninstall
            same "$expected.uninstall" "$work/$case/uninstall" "--uninstall's output"
            [ "$status" -eq 1 ] || fail "--uninstall's exit status $status, not 1"
            unchanged "$work/$case/original" "a refused --uninstall"
        fi
        [ -z "$(find "$work" -name PWNED)" ] || fail "a name in config.txt ran a command"
        continue
    fi
    [ "$status" -eq 0 ] || fail "exit status $status: $(tail -n 1 "$work/$case/install")"
    judge "after the set-up"
    # (A file that holds coolboard's lines of an earlier set-up is held to its
    # expected bytes instead.)
    meaning "$work/$case/owners/$where/config.txt" >"$work/$case/meant"
    meaning "$config_txt" >"$work/$case/means"
    if ! grep -q '^# >>> coolboard' "$work/$case/owners/$where/config.txt" &&
        ! cmp -s "$work/$case/meant" "$work/$case/means"; then
        fail "the owner's lines no longer do what they did"
        diff -u "$work/$case/meant" "$work/$case/means" >&2 || true
    fi
    for file in "$expected".*.txt; do
        [ ! -f "$file" ] || same "$file" "$root/$where/${file#"$expected".}" "${file#"$expected".}"
    done
    if [ -f "$expected.coolboard.conf" ]; then
        same "$expected.coolboard.conf" "$root/etc/modules-load.d/coolboard.conf" "coolboard.conf"
    fi
    [ ! -f "$expected.calls" ] || same "$expected.calls" "$STAND_IN_STATE/calls" "the commands run"
    # The owner's file kept once, as it was, beside each file that changed.
    for file in "$work/$case/owners/$where"/*.txt; do
        name=${file##*/}
        if [ -L "$file" ]; then continue; fi
        if cmp -s "$file" "$root/$where/$name"; then
            [ ! -e "$root/$where/$name.before-coolboard" ] || fail "a copy of $name, which did not change"
        else
            cmp -s "$file" "$root/$where/$name.before-coolboard" || fail "no copy of $name as it was beside it"
        fi
    done
    # A new file renamed over the old one, never the old one written over.
    if ! cmp -s "$work/$case/owners/$where/config.txt" "$config_txt" &&
        [ "$(stat -L -c %i "$config_txt")" = "$inode" ]; then
        fail "config.txt was written in place"
    fi
    case $flags in *symlink*) [ -L "$config_txt" ] || fail "config.txt is no longer a link" ;; esac
    case $flags in *crlf*)
        sed -n '/^# >>> coolboard/,/^# <<< coolboard/p' "$config_txt" | grep -q -v "$(printf '\r')\$" &&
            fail "coolboard's lines in a CRLF config.txt are not all CRLF"
        ;;
    esac
    case $flags in *raspi-config*)
        [ "$(raspi_config "$root" nonint get_i2c)" = 0 ] || fail "raspi-config does not show I2C on"
        ;;
    esac

    # The owner's raspi-config after the set-up. After do_i2c 1 the set-up
    # names the line that turns I2C off and changes nothing, and the owner
    # turns it on again with do_i2c 0. The file as it was before the set-up
    # then stays beside the one that --uninstall gives back, since they differ.
    case $flags in *i2c-after* | *i2c-off-after*)
        cp "$work/$case/owners/$where/config.txt" "$work/$case/owners/$where/config.txt.before-coolboard"
        ;;
    esac
    case $flags in
    *i2c-after*)
        raspi_config "$root" nonint do_i2c 0
        raspi_config "$work/$case/owners" nonint do_i2c 0
        judge "after raspi-config nonint do_i2c 0"
        ;;
    *i2c-off-after*)
        raspi_config "$root" nonint do_i2c 1
        raspi_config "$work/$case/owners" nonint do_i2c 1
        snapshot "$root" "$work/$case/turned-off"
        # shellcheck disable=SC2086
        run "$work/$case/again-on" $arguments
        [ "$status" -eq 1 ] || fail "after raspi-config nonint do_i2c 1, exit status $status, not 1"
        [ ! -f "$expected.again-on" ] || same "$expected.again-on" "$work/$case/again-on" "the output after raspi-config nonint do_i2c 1"
        unchanged "$work/$case/turned-off" "the set-up after raspi-config nonint do_i2c 1"
        raspi_config "$root" nonint do_i2c 0
        raspi_config "$work/$case/owners" nonint do_i2c 0
        judge "after raspi-config nonint do_i2c 1, then 0"
        ;;
    esac

    : >"$STAND_IN_STATE/calls"
    snapshot "$root" "$work/$case/configured"
    # shellcheck disable=SC2086
    run "$work/$case/again" $arguments
    if [ -f "$expected.again" ]; then
        same "$expected.again" "$work/$case/again" "a second run's output"
    elif [ "$(tail -n 1 "$work/$case/again")" != "install-on-pi.sh: nothing to change: all is set up as it should be" ]; then
        fail "a second run did not say that there is nothing to change: $(cat "$work/$case/again")"
    fi
    unchanged "$work/$case/configured" "a second run"
    [ ! -s "$STAND_IN_STATE/calls" ] || fail "a second run ran $(head -n 1 "$STAND_IN_STATE/calls")"

    run "$work/$case/uninstall" --uninstall
    [ "$status" -eq 0 ] || fail "--uninstall's exit status $status: $(tail -n 1 "$work/$case/uninstall")"
    [ ! -f "$expected.uninstall" ] || same "$expected.uninstall" "$work/$case/uninstall" "--uninstall's output"
    if [ -f "$expected.uninstalled" ]; then
        # A file that held coolboard's lines of an earlier set-up: config.txt
        # as expected, the files it includes as expected or as the owner had
        # them.
        same "$expected.uninstalled" "$config_txt" "config.txt after --uninstall"
        for file in "$work/$case/owners/$where"/*.txt; do
            name=${file##*/}
            if [ "$name" = config.txt ]; then continue; fi
            if [ -f "$expected.$name.uninstalled" ]; then
                same "$expected.$name.uninstalled" "$root/$where/$name" "$name after --uninstall"
            else
                cmp -s "$file" "$root/$where/$name" || fail "--uninstall did not give $name back"
            fi
        done
    else
        snapshot "$work/$case/owners" "$work/$case/owners.snapshot"
        unchanged "$work/$case/owners.snapshot" "--uninstall, from the owner's files,"
    fi
    [ ! -e "$root/etc/modules-load.d/coolboard.conf" ] || fail "--uninstall left coolboard.conf"
    [ "$(cat "$STAND_IN_STATE/calls")" = "apt-get purge -y coolboard" ] ||
        fail "--uninstall ran $(cat "$STAND_IN_STATE/calls")"
done <"$work/cases"

[ "$failures" -eq 0 ] || exit 1
echo "install-on-pi.sh: every board's config.txt as the firmware should read it"
