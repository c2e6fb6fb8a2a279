#!/bin/sh
# Sets a Raspberry Pi up for the cooling board, from a clone of this project
# on the board: I2C on, the strip's output (the PWM free of the analogue audio
# on a Pi 1 to 4, the ws2812-pio overlay on a Pi 5), and the coolboard package
# built here and installed with apt, which enables the service.
#
#   sudo ./install-on-pi.sh              set up, or say that all is set up
#   sudo ./install-on-pi.sh --dry-run    say every change, make none
#   sudo ./install-on-pi.sh --uninstall  purge the package, take the lines out
#
# It reboots nothing itself. COOLBOARD_ROOT is the folder that stands for /,
# for its tests alone.
set -eu

usage() {
    echo "usage: sudo ./install-on-pi.sh [--dry-run] [--uninstall]"
}

action=install
dry_run=false
for argument in "$@"; do
    case $argument in
    --dry-run) dry_run=true ;;
    --uninstall) action=uninstall ;;
    -h | --help)
        usage
        exit 0
        ;;
    *)
        usage >&2
        exit 2
        ;;
    esac
done

here=$(cd "$(dirname "$0")" && pwd)
root=${COOLBOARD_ROOT:-/}
root=${root%/}

say() {
    printf 'install-on-pi.sh: %s\n' "$*"
}

fail() {
    say "$*" >&2
    exit 1
}

# A path of the board, under the test's root when there is one.
on_board() {
    printf '%s%s' "$root" "$1"
}

# Makes the change and says so, or says under --dry-run that it would.
change() { # what it would do, what it did, then the command
    if $dry_run; then
        say "would $1"
    else
        shift
        what=$1
        shift
        "$@"
        say "$what"
    fi
    changed=true
}

if ! $dry_run && [ "$(id -u)" -ne 0 ]; then
    fail "run it as root: sudo ./install-on-pi.sh"
fi

# The board: its device tree names it, and the revision code says which SoC.
model=$({ tr -d '\000' <"$(on_board /proc/device-tree/model)"; } 2>/dev/null || true)
case $model in
"Raspberry Pi"*) ;;
*) fail "this is not a Raspberry Pi (/proc/device-tree/model: \"${model:-none}\"); the cooling board needs one" ;;
esac
revision=$(awk -F: '$1 ~ /^Revision[ \t]*$/ { gsub(/[ \t]/, "", $2); print $2; exit }' \
    "$(on_board /proc/cpuinfo)" 2>/dev/null || true)
case $revision in
"" | *[!0-9a-fA-F]*) fail "$model: no revision code in /proc/cpuinfo" ;;
esac
code=$((0x$revision))
new_style=$(((code >> 23) & 1))
if [ "$new_style" -eq 1 ] && [ $(((code >> 12) & 15)) -eq 4 ]; then
    strip=pio # the RP1's PIO, the kernel's ws2812-pio driver on /dev/leds0
elif [ "$new_style" -eq 0 ] && [ $((code & 0xFFFF)) -lt $((0x10)) ]; then
    strip=none # a 26-pin header has no GPIO 12
else
    strip=pwm # the SoC's PWM, which also makes the analogue audio
fi

# The firmware reads /boot/firmware/config.txt since bookworm, /boot/config.txt
# before; a bookworm image also has a /boot/config.txt that only points on.
config=$(on_board /boot/firmware/config.txt)
[ -f "$config" ] || config=$(on_board /boot/config.txt)
[ -f "$config" ] || fail "no config.txt in /boot/firmware or /boot"
config_name=${config#"$root"}
overlay="$(dirname "$config")/overlays/ws2812-pio.dtbo"
if [ "$action" = install ] && [ "$strip" = pio ] && [ ! -f "$overlay" ]; then
    fail "this firmware has no ws2812-pio overlay (${overlay#"$root"}), which the Pi 5's strip needs: update the system first (sudo apt full-upgrade), then run this again; nothing was changed"
fi

raspi_config=$(on_board /usr/bin/raspi-config)
modules_file=$(on_board /etc/modules-load.d/i2c-dev.conf)
modules_text="# The I2C device interface, for the cooling board (coolboard's install-on-pi.sh).
i2c-dev"

version=$(sed -n 's/^project(coolboard VERSION \([0-9.]*\) .*/\1/p' "$here/CMakeLists.txt")
[ -n "$version" ] || fail "no version in $here/CMakeLists.txt: run it from a clone of coolboard"

# config.txt as it was before this script: its lines taken out, the lines it
# turned off turned on again, and the newline it added before them dropped.
pristine() {
    if ! grep -Eq '^(# >>> coolboard|#coolboard-off: )' "$1"; then
        cat "$1"
        return
    fi
    awk '
        /^# >>> coolboard/ { skipping = 1; if (index($0, "(no newline before)")) joined = 1; next }
        skipping { if (/^# <<< coolboard/) skipping = 0; next }
        /^#coolboard-off: / { line[++n] = substr($0, 17); next }
        { line[++n] = $0 }
        END { for (i = 1; i <= n; i++) printf "%s%s", line[i], (i < n || !joined) ? "\n" : "" }
    ' "$1"
}

# An active line (no "#" first) that sets this, in any section.
has_line() { # file, extended regular expression of the line
    grep -Eq "^[[:space:]]*($2)[[:space:]]*\$" "$1"
}

# The pristine file with this script's changes: another strip overlay or a
# PWM overlay turned off where it stands (they would take the PWM or GPIO 12),
# and the lines it needs under an [all] section at the end, since a section
# such as [pi4] or [cm4] applies only to that board. Prints nothing when
# there is nothing to change.
configured() { # pristine file, lines to add
    [ -n "$2" ] || return 0
    if [ -s "$1" ] && [ "$(tail -c 1 "$1" | od -An -c | tr -d ' ')" != '\n' ]; then
        joined=" (no newline before)"
    else
        joined=""
    fi
    awk -v strip="$strip" '
        strip == "pwm" && /^[[:space:]]*dtoverlay=pwm([-,:]|$)/ { print "#coolboard-off: " $0; next }
        strip == "pio" && /^[[:space:]]*dtoverlay=ws2812-pio([,:]|$)/ { print "#coolboard-off: " $0; next }
        { print }
    ' "$1"
    printf '# >>> coolboard%s: added by install-on-pi.sh, which takes it out with --uninstall\n' "$joined"
    printf '[all]\n%s# <<< coolboard\n' "$2"
}

# After a backup beside it, dated.
backup="$config.coolboard-$(date +%Y%m%d-%H%M%S)"
write_config() { # new text's file
    cp -p "$config" "$backup"
    cat "$1" >"$config"
}

add_modules_file() {
    mkdir -p "$(dirname "$modules_file")"
    printf '%s\n' "$modules_text" >"$modules_file"
}

install_packages() {
    apt-get update && apt-get install -y --no-install-recommends "$@"
}

# The release build and its package, as the user who ran sudo, so that the
# clone's build folder stays theirs.
build_package() {
    cd "$here"
    if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
        runuser -u "$SUDO_USER" -- cmake --workflow --preset release
    else
        cmake --workflow --preset release
    fi
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
pristine "$config" >"$scratch/pristine"
changed=false
reboot=false

installed_version() {
    dpkg-query -W -f='${Status} ${Version}\n' coolboard 2>/dev/null |
        sed -n 's/^install ok installed //p'
}

if [ "$action" = uninstall ]; then
    if [ -n "$(installed_version)" ]; then
        change "purge the coolboard package" "purged the coolboard package" apt-get purge -y coolboard
    fi
    if ! cmp -s "$scratch/pristine" "$config"; then
        change "take coolboard's lines out of $config_name" \
            "took coolboard's lines out of $config_name, which is as before (the old file: ${backup#"$root"})" \
            write_config "$scratch/pristine"
        reboot=true
    fi
    if [ -f "$modules_file" ] && [ "$(cat "$modules_file")" = "$modules_text" ]; then
        change "remove /etc/modules-load.d/i2c-dev.conf" "removed /etc/modules-load.d/i2c-dev.conf" \
            rm "$modules_file"
    fi
    if [ -x "$raspi_config" ]; then
        say "I2C stays on, as raspi-config set it; other devices may use it"
    fi
else
    lines=""
    # I2C: raspi-config where the image has it, else the line and the module.
    if [ -x "$raspi_config" ]; then
        if [ "$("$raspi_config" nonint get_i2c)" != 0 ]; then
            change "turn I2C on (raspi-config nonint do_i2c 0)" "turned I2C on (raspi-config nonint do_i2c 0)" \
                "$raspi_config" nonint do_i2c 0
            reboot=true
        fi
    else
        if ! has_line "$scratch/pristine" 'dtparam=(i2c_arm|i2c)=on'; then
            lines="${lines}dtparam=i2c_arm=on
"
        fi
        if ! grep -qsx 'i2c[-_]dev' "$(on_board /etc/modules)" "$(on_board /etc/modules-load.d)"/*.conf; then
            change "add /etc/modules-load.d/i2c-dev.conf" "added /etc/modules-load.d/i2c-dev.conf" \
                add_modules_file
        fi
    fi
    case $strip in
    pwm) lines="${lines}dtparam=audio=off
" ;;
    pio) lines="${lines}dtoverlay=ws2812-pio,gpio=12,num_leds=6
"
        ;;
    none) say "$model has no GPIO 12 on its header: the strip stays dark, the fan and the bar work" ;;
    esac
    configured "$scratch/pristine" "$lines" >"$scratch/configured"
    [ -s "$scratch/configured" ] || cp "$scratch/pristine" "$scratch/configured"
    if ! cmp -s "$scratch/configured" "$config"; then
        set_lines="set $(printf '%s' "$lines" | tr '\n' ' ')in $config_name under [all]"
        change "$set_lines" "$set_lines (the old file: ${backup#"$root"})" write_config "$scratch/configured"
        reboot=true
    fi

    # The build needs only these; the package then brings what the program runs on.
    missing=""
    for package in cmake g++ make; do
        if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'ok installed'; then
            missing="$missing $package"
        fi
    done
    if [ -n "$missing" ]; then
        # shellcheck disable=SC2086 # one word a package
        change "install$missing" "installed$missing" install_packages $missing
    fi
    if [ "$(installed_version)" = "$version" ]; then
        say "coolboard $version is installed"
    else
        deb="$here/build/release/coolboard_${version}_$(dpkg --print-architecture).deb"
        change "build coolboard $version" "built coolboard $version" build_package
        change "install coolboard $version, which enables the service" \
            "installed coolboard $version, and enabled the service" apt-get install -y "$deb"
    fi
fi

if ! $changed; then
    say "nothing to change: all is set up as it should be"
elif $reboot; then
    if $dry_run; then
        say "a reboot would then be needed for the changes to take effect"
    else
        say "reboot for the changes to take effect: sudo reboot"
    fi
fi
