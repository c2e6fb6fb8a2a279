#!/bin/sh
# Sets a Raspberry Pi up for the cooling board, from a clone of this project
# on the board: I2C on, the strip's output (the PWM free of the analogue audio
# on a Pi 1 to 4, the ws2812-pio overlay on a Pi 5), and the coolboard package
# built here, or one built elsewhere, installed with apt, which enables the
# service.
#
#   sudo ./install-on-pi.sh                  set up, or say that all is set up
#   sudo ./install-on-pi.sh --package FILE   the same with a package built on a PC
#   sudo ./install-on-pi.sh --dry-run        say every change, make none
#   sudo ./install-on-pi.sh --uninstall      purge the package, take the lines out
#
# It reboots nothing itself. COOLBOARD_ROOT is the folder that stands for /,
# for its tests alone.
set -eu

usage() {
    echo "usage: sudo ./install-on-pi.sh [--dry-run] [--package FILE.deb | --uninstall]"
}

action=install
dry_run=false
package=""
while [ $# -gt 0 ]; do
    case $1 in
    --dry-run) dry_run=true ;;
    --uninstall) action=uninstall ;;
    --package)
        [ $# -ge 2 ] || {
            usage >&2
            exit 2
        }
        package=$2
        shift
        ;;
    -h | --help)
        usage
        exit 0
        ;;
    *)
        usage >&2
        exit 2
        ;;
    esac
    shift
done
if [ "$action" = uninstall ] && [ -n "$package" ]; then
    usage >&2
    exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
root=${COOLBOARD_ROOT:-/}
root=${root%/}
reader=$here/installer/config-txt.awk
editor=$here/installer/config-edit.awk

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

# A path of the board as its owner knows it.
shown() {
    printf '%s' "${1#"$root"}"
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
if [ ! -f "$reader" ] || [ ! -f "$editor" ]; then
    fail "no $here/installer: run it from a clone of coolboard"
fi

# The board: its device tree names it, and the revision code says which SoC.
model=$({ tr -d '\000' <"$(on_board /proc/device-tree/model)"; } 2>/dev/null || true)
case $model in
"Raspberry Pi"*) ;;
*) fail "this is not a Raspberry Pi (/proc/device-tree/model: \"${model:-none}\"); the cooling board needs one" ;;
esac
cpuinfo=$(on_board /proc/cpuinfo)
revision=$(awk -F: '$1 ~ /^Revision[ \t]*$/ { gsub(/[ \t]/, "", $2); print $2; exit }' \
    "$cpuinfo" 2>/dev/null || true)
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

# A package built elsewhere: coolboard, for this system, checked before
# anything changes.
if [ -n "$package" ]; then
    case $package in /*) ;; *) package=$PWD/$package ;; esac
    [ -f "$package" ] || fail "no package $package"
    # apt takes a file for a package only by a name that ends so.
    case $package in *.deb) ;; *) fail "$package: apt installs a package file only by a name that ends in .deb: rename it; nothing was changed" ;; esac
    field() {
        dpkg-deb --field "$package" "$1" 2>/dev/null || true
    }
    [ "$(field Package)" = coolboard ] ||
        fail "$package is not a coolboard package (its name: \"$(field Package)\"); nothing was changed"
    architecture=$(dpkg --print-architecture)
    [ "$(field Architecture)" = "$architecture" ] ||
        fail "$package is for $(field Architecture), and this system is $architecture: take coolboard_*_$architecture.deb; nothing was changed"
    # The armhf package is Debian's ARMv7 code (its preinst refuses an ARMv6
    # board too, but only after the set-up has changed config.txt).
    if grep -Eqs 'ARMv6|^CPU architecture[[:space:]]*: *6' "$cpuinfo"; then
        fail "this board is ARMv6 (Raspberry Pi 1, Zero or Zero W), where the package's ARMv7 code would end in \"Illegal instruction\": run this without --package, to build coolboard on the board; nothing was changed"
    fi
    version=$(field Version)
else
    version=$(sed -n 's/^project(coolboard VERSION \([0-9.]*\) .*/\1/p' "$here/CMakeLists.txt")
    [ -n "$version" ] || fail "no version in $here/CMakeLists.txt: run it from a clone of coolboard"
fi

# A path with its symlinks followed; an absolute link stays under the root.
resolve() {
    path=$1
    hops=0
    while [ -L "$path" ]; do
        hops=$((hops + 1))
        [ "$hops" -le 10 ] || fail "$(shown "$1"): a loop of symlinks"
        link=$(readlink "$path")
        case $link in
        /*) path=$root$link ;;
        *) path=$(dirname "$path")/$link ;;
        esac
    done
    printf '%s' "$path"
}

# The firmware reads /boot/firmware/config.txt since bookworm, /boot/config.txt
# before. On bookworm /boot/config.txt only says that the file has moved: an
# empty /boot/firmware is a boot partition that is not mounted.
if [ -d "$(on_board /boot/firmware)" ]; then
    config=$(on_board /boot/firmware/config.txt)
    [ -e "$config" ] || [ -L "$config" ] ||
        fail "/boot/firmware has no config.txt: the boot partition is not mounted there (sudo mount /boot/firmware); nothing was changed"
else
    config=$(on_board /boot/config.txt)
    [ -e "$config" ] || [ -L "$config" ] || fail "no config.txt in /boot/firmware or /boot"
fi
config_name=$(shown "$config")
config_file=$(resolve "$config")
[ -f "$config_file" ] || fail "$config_name leads to $(shown "$config_file"), which is no file"
# The firmware reads config.txt and its includes in the boot partition's top
# folder, whatever a link there points to.
boot=$(dirname "$config")
top=config.txt
overlay="$boot/overlays/ws2812-pio.dtbo"
if [ "$action" = install ] && [ "$strip" = pio ] && [ ! -f "$overlay" ]; then
    fail "this firmware has no ws2812-pio overlay ($(shown "$overlay")), which the Pi 5's strip needs: update the system first (sudo apt full-upgrade), then run this again; nothing was changed"
fi

# coolboard's block: one "# >>> coolboard" line, and one "# <<< coolboard"
# after it. Anything else is mended by hand before this edits the file.
block_fault=$(awk '
    /^# >>> coolboard/ && !fault {
        if (first) fault = "has a second \"# >>> coolboard\" line, line " NR ": take out the copy"
        first = NR
    }
    /^# <<< coolboard/ && !fault {
        if (!first || last) fault = "has a \"# <<< coolboard\" line, line " NR ", with no \"# >>> coolboard\" line before it: put that back where coolboard'\''s lines begin"
        last = NR
    }
    END {
        if (!fault && first && !last) fault = "has coolboard'\''s lines from line " first ", but their end line \"# <<< coolboard\" is gone: put it back where they end"
        print fault
    }' "$config_file")
[ -z "$block_fault" ] ||
    fail "$config_name $block_fault, by hand, then run this again; nothing was changed"

# coolboard's own module file; earlier set-ups named it i2c-dev.conf, which
# is also the name an owner gives one by hand.
modules_file=$(on_board /etc/modules-load.d/coolboard.conf)
earlier_modules_file=$(on_board /etc/modules-load.d/i2c-dev.conf)
modules_text="# The I2C device interface, for the cooling board (coolboard's install-on-pi.sh).
i2c-dev"

# coolboard's lines, under [all] at the end of config.txt, since a section such
# as [pi4] or [cm4] applies only to that board. The strip's overlay first,
# then an empty dtoverlay=, which ends the last overlay's scope: a dtparam
# after an overlay that has a parameter of its name (vc4-kms-v3d has audio,
# for HDMI) goes to that overlay, not to the base device tree.
case $strip in
pio)
    overlays="dtoverlay=ws2812-pio,gpio=12,num_leds=6
"
    params="dtparam=i2c_arm=on"
    ;;
pwm)
    overlays=""
    params="dtparam=i2c_arm=on
dtparam=audio=off"
    ;;
none)
    overlays=""
    params="dtparam=i2c_arm=on"
    ;;
esac
needed="$overlays$params"
block="[all]
${overlays}dtoverlay=
$params"
# Every line a block holds on any board, in their order; earlier set-ups put
# dtparam=i2c_arm=on before the strip's overlay.
ours="[all]
dtparam=i2c_arm=on
dtoverlay=ws2812-pio,gpio=12,num_leds=6
dtoverlay=
dtparam=i2c_arm=on
dtparam=audio=off"

reading() { # the boot folder's config.txt, the reading's file
    if ! awk -f "$reader" -v config="$1/$top" -v revision="$revision" >"$2" 2>"$2.error"; then
        fail "$config_name cannot be read through: $(cat "$2.error"); nothing was changed"
    fi
}

# The files of a reading of one kind ("file" those read, "reaches" every one
# an include names) that are in the boot folder. A name with other than
# letters, digits and . _ - / + is refused: the firmware, the shell and this
# script could each take it apart differently.
files_of() { # reading, kind
    awk -v kind="$2" '$1 == kind && !seen[$0]++ { print substr($0, length(kind) + 2) }' "$1" |
        while IFS= read -r name; do
            if [ "$kind" = reaches ] && [ ! -f "$boot/$name" ]; then continue; fi
            case $name in
            *[!A-Za-z0-9._+/-]*)
                fail "$config_name includes \"$name\", a name this cannot check: rename the file to one of letters, digits and . _ - +, and the include line with it, then run this again; nothing was changed"
                ;;
            esac
            printf '%s\n' "$name"
        done
}

# One file of the boot folder with the set-up's changes, and the map of the
# owner's lines from the new text to the file.
edited() { # file, its lines to turn off, "top" for config.txt, the block, new text, map
    awk -f "$editor" -v off="$2" -v top="$3" -v block="$4" -v ours="$ours" \
        -v final_newline="$(tail -c 1 "$1" | wc -l)" -v map_file="$6" "$1" >"$5"
}

# The boot folder's files as the owner had them, under $scratch/owner:
# config.txt and every file an include names, under any section, with
# coolboard's lines taken out, as --uninstall leaves them. Two names for one
# file (a link, or FAT's names that differ in case alone) are refused: the
# edits of one would undo the other's.
owners_files() {
    mkdir -p "$scratch/owner"
    printf '%s\n' "$top" >"$scratch/owner.files"
    while :; do
        new=false
        while IFS= read -r name; do
            if [ -e "$scratch/owner/$name" ]; then continue; fi
            new=true
            mkdir -p "$(dirname "$scratch/owner/$name")"
            if [ "$name" = "$top" ]; then kind=top; else kind=""; fi
            edited "$boot/$name" "" "$kind" "" "$scratch/owner/$name" "$scratch/owner/$name.map"
        done <"$scratch/owner.files"
        $new || break
        reading "$scratch/owner" "$scratch/owner.reading"
        { printf '%s\n' "$top"; files_of "$scratch/owner.reading" reaches; } >"$scratch/owner.files"
    done
    while IFS= read -r name; do
        printf '%s %s\n' "$(stat -L -c %d:%i "$boot/$name")" "$name"
    done <"$scratch/owner.files" | sort | awk '
        $1 == last { print name " and " $2; exit }
        { last = $1; name = $2 }' >"$scratch/aliases"
    [ ! -s "$scratch/aliases" ] ||
        fail "$(shown "$boot"): $(cat "$scratch/aliases") are one file under two names, which this cannot edit as two: make them two files, or take out the include of the one, then run this again; nothing was changed"
}

# The lines of a file to turn off.
turned_in() { # name
    awk -v name="$1" '$1 == name { print $2 }' "$scratch/turned" | sort -n
}

# Lines of a reading taken as the numbers of lines in the boot folder's
# files: "name line" each, from "name:line" in a new text, through its map.
in_files() { # folder of the new texts; lines of "name:line" on standard input
    while IFS= read -r where; do
        name=${where%:*}
        awk -v line="${where##*:}" -v name="$name" '$1 == line { print name, $2 }' "$1/$name.map"
    done
}

# Where in a reading an overlay or a base parameter takes what the strip
# needs, "file:line" each: on a Pi 1 to 4 the PWM (pwm, pwm-2chan and the
# like, and audremap, which puts the analogue audio on its pins), on a Pi 5
# another ws2812-pio ("strip" lists those), and on both GPIO 12: a pin
# parameter at 12 (gpio-fan's is 12 by default), a pins_ switch that names
# it, or an overlay whose pins include it (uart5, spi5, DPI and the displays
# on it). An overlay is turned off; a dtparam is the owner's to change.
taking() { # reading, "dtoverlay", "strip" or "dtparam"
    awk -v strip="$strip" -v kind="$2" '
        function pin12(record, name) {
            record = "," tolower(record) ","
            return record ~ /,[a-z_0-9]*(gpio|pin|interrupt)[a-z_0-9]*=(12|0x0*c),/ ||
                   record ~ /,pins(_[0-9]+)*_12(_[0-9]+)*=on,/ ||
                   name ~ /^(uart5|spi5-[12]cs|dpi(18|24).*|vc4-kms-dpi-.*|vga666|hyperpixel.*)$/
        }
        $1 != (kind == "dtparam" ? "dtparam" : "dtoverlay") || strip == "none" { next }
        {
            name = $3
            sub(/[,=].*/, "", name)
        }
        kind == "dtparam" && name ~ /^(act|pwr)_led_gpio$/ && pin12($3, "") { print $2 }
        kind == "strip" && (strip == "pio" ? name == "ws2812-pio" : name ~ /^(pwm|pwm-.*|audremap)$/) { print $2 }
        kind == "dtoverlay" && name != "ws2812-pio" && pin12($3, name) { print $2 }
    ' "$1" | sort -u
}

# Where a reading of the board's config.txt falls short of the strip's and the
# bus's needs, in any state of its conditions: one line for each, the state,
# what is wrong and the line to blame, each after a $sep.
sep=$(printf '\037')
shortfalls() { # reading
    awk -v strip="$strip" -v sep="$sep" '
        function check() {
            if (i2c != "on") print state sep "turns I2C off" sep i2c_where
            if (strip == "pwm" && audio == "on") print state sep "turns the analogue audio on, which takes the PWM that the strip needs" sep audio_where
            if (strip == "pio" && strips != 1) print state sep "leaves " strips " ws2812-pio overlays, not one" sep strip_where
            if (strip == "pio" && strips == 1 && !right) print state sep "sets the strip ws2812-pio other than gpio=12,num_leds=6" sep strip_where
        }
        $1 == "state" {
            if (states++) check()
            state = substr($0, 7)
            i2c = audio = ""
            strips = right = 0
        }
        $1 == "dtparam" && $3 ~ /^i2c_arm=/ { i2c = substr($3, 9); i2c_where = $2 }
        $1 == "dtparam" && $3 ~ /^audio=/ { audio = substr($3, 7); audio_where = $2 }
        $1 == "dtoverlay" {
            overlay = $3
            sub(/,.*/, "", overlay)
            if (overlay == "ws2812-pio") {
                strips++
                strip_where = $2
                right = ("," $3 ",") ~ /,gpio=12,/ && ("," $3 ",") ~ /,num_leds=6,/
            }
        }
        END { if (states) check() }' "$1"
    taking "$1" dtparam | sed "s/^/${sep}puts the activity or power LED on GPIO 12, which the strip needs$sep/"
    taking "$1" dtoverlay | sed "s/^/${sep}takes GPIO 12, which the strip needs$sep/"
    if [ "$strip" = pwm ]; then
        taking "$1" strip | sed "s/^/${sep}takes the PWM, which the strip needs$sep/"
    fi
}

# A line of the boot folder's files, and its number there ("name line").
line_of() { # name, line
    printf '"%s" (%s, line %s)' "$(awk -v line="$2" 'NR == line { sub(/\r$/, ""); print }' "$boot/$1")" \
        "$(shown "$(resolve "$boot/$1")")" "$2"
}

# A file of the boot folder replaced: the new text in a file next to it,
# flushed, then renamed over it, so that a power cut leaves the old file or
# the new one.
replace() { # new text, file
    pending=$(mktemp "$(dirname "$2")/.coolboard.XXXXXX")
    cat "$1" >"$pending"
    if [ -e "$2" ]; then
        chown --reference="$2" "$pending" 2>/dev/null || true
        chmod --reference="$2" "$pending" 2>/dev/null || true
    else
        chmod 644 "$pending"
    fi
    sync "$pending"
    mv -f "$pending" "$2"
    pending=""
    sync "$(dirname "$2")"
}

# The same, with the owner's file kept beside it, as it was, at the first
# change.
write_file() { # new text, file
    [ -e "$2.before-coolboard" ] || replace "$2" "$2.before-coolboard"
    replace "$1" "$2"
}

# The file of the owner's own put back, and its copy beside it no longer needed.
put_back() { # text, file
    replace "$1" "$2"
    rm "$2.before-coolboard"
}

# Says what a change does, or under --dry-run what it would do.
tell() { # what it would do, what it did
    if $dry_run; then say "would $1"; else say "$2"; fi
}

# Each file whose text changes, written, and said.
write_changes() { # folder of the new texts, what to say of config.txt's change
    while IFS= read -r name; do
        file=$(resolve "$boot/$name")
        new=$1/$name
        ! cmp -s "$new" "$file" || continue
        backup=$file.before-coolboard
        if [ "$action" = uninstall ] || { [ "$name" != "$top" ] && [ -z "$(turned_in "$name")" ]; }; then
            if cmp -s "$new" "$backup"; then
                change "take coolboard's lines out of $(shown "$file")" \
                    "took coolboard's lines out of $(shown "$file"), which is as it was before coolboard" \
                    put_back "$new" "$file"
            else
                change "take coolboard's lines out of $(shown "$file")" \
                    "took coolboard's lines out of $(shown "$file") (the file as it was: $(shown "$backup"))" \
                    write_file "$new" "$file"
            fi
        else
            kept=" (the file as it was: $(shown "$backup"))"
            [ ! -e "$backup" ] || kept=""
            if [ "$strip" = pio ]; then
                why="the strip needs GPIO 12, and coolboard's own ws2812-pio"
            else
                why="the strip needs the PWM and GPIO 12"
            fi
            turned=""
            for line in $(turned_in "$name"); do
                text=$(awk -v line="$line" 'NR == line { sub(/\r$/, ""); print }' "$file")
                case $text in "#coolboard-off: "*) continue ;; esac
                turned="$turned${turned:+, }$text (line $line)"
            done
            if [ "$name" = "$top" ]; then
                change "$2" "$2$kept" write_file "$new" "$file"
                moved=$(awk '$1 == "moved" { print $2 }' "$1/$name.map")
                [ "$moved" -eq 0 ] ||
                    tell "move $moved line(s) of yours out from among coolboard's lines in $config_name, to just before or after them" \
                        "moved $moved line(s) of yours out from among coolboard's lines in $config_name, to just before or after them"
                [ -z "$turned" ] ||
                    tell "turn off $turned in $(shown "$file"): $why" "turned off $turned in $(shown "$file"): $why"
            else
                change "turn off $turned in $(shown "$file"): $why" \
                    "turned off $turned in $(shown "$file"): $why$kept" write_file "$new" "$file"
            fi
        fi
        reboot=true
    done <"$scratch/owner.files"
}

add_modules_file() {
    mkdir -p "$(dirname "$modules_file")"
    printf '%s\n' "$modules_text" >"$scratch/modules"
    replace "$scratch/modules" "$modules_file"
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

installed_version() {
    dpkg-query -W -f='${Status} ${Version}\n' coolboard 2>/dev/null |
        sed -n 's/^install ok installed //p'
}

scratch=$(mktemp -d)
pending=""
trap 'rm -rf "$scratch" ${pending:+"$pending"}' EXIT
changed=false
reboot=false

owners_files
if [ "$action" = uninstall ]; then
    if [ -n "$(installed_version)" ]; then
        change "purge the coolboard package" "purged the coolboard package" apt-get purge -y coolboard
    fi
    write_changes "$scratch/owner" ""
    if $reboot && shortfalls "$scratch/owner.reading" | grep -q 'turns I2C off'; then
        say "I2C is off after the reboot, since nothing else in $config_name turns it on: a device of your own on the bus needs dtparam=i2c_arm=on there"
    fi
    for file in "$modules_file" "$earlier_modules_file"; do
        if [ -f "$file" ] && [ "$(cat "$file")" = "$modules_text" ]; then
            change "remove $(shown "$file")" "removed $(shown "$file")" rm "$file"
        fi
    done
else
    # The owner's overlays that take what the strip needs, turned off in the
    # files themselves; coolboard's block in config.txt.
    { taking "$scratch/owner.reading" strip; taking "$scratch/owner.reading" dtoverlay; } |
        in_files "$scratch/owner" | sort -u >"$scratch/turned"
    mkdir -p "$scratch/new"
    while IFS= read -r name; do
        mkdir -p "$(dirname "$scratch/new/$name")"
        if [ "$name" = "$top" ]; then kind=top; else kind=""; fi
        edited "$boot/$name" "$(turned_in "$name" | tr '\n' ' ')" "$kind" "${kind:+$block}" \
            "$scratch/new/$name" "$scratch/new/$name.map"
    done <"$scratch/owner.files"

    # The result as the firmware will read it, before anything is written.
    reading "$scratch/new" "$scratch/new.reading"
    files_of "$scratch/new.reading" file | while IFS= read -r name; do
        grep -qxF "$name" "$scratch/owner.files" ||
            fail "$config_name: with coolboard's lines it would include $name, which it did not; nothing was changed"
    done
    shortfalls "$scratch/new.reading" | head -n 1 >"$scratch/short"
    if [ -s "$scratch/short" ]; then
        IFS=$sep read -r state what where <"$scratch/short"
        [ -z "$state" ] || state=" when $state"
        [ -n "$where" ] || fail "$config_name, with coolboard's lines, $what$state; nothing was changed"
        # shellcheck disable=SC2046 # name and line, no blanks
        fail "$(line_of $(printf '%s\n' "$where" | in_files "$scratch/new")) $what$state: change or take out that line, then run this again; nothing was changed"
    fi

    # systemd loads what /etc/modules-load.d names; /etc/modules counts where
    # a modules.conf there links to it, as bookworm's kmod has it.
    if ! grep -qsx 'i2c[-_]dev' "$(on_board /etc/modules-load.d)"/*.conf; then
        change "add $(shown "$modules_file")" "added $(shown "$modules_file")" add_modules_file
        reboot=true
    fi
    [ "$strip" != none ] ||
        say "$model has no GPIO 12 on its header: the strip stays dark, the fan and the bar work"
    write_changes "$scratch/new" "set $(printf '%s' "$needed" | tr '\n' ' ') in $config_name under [all]"

    if [ "$(installed_version)" = "$version" ]; then
        say "coolboard $version is installed"
    elif [ -n "$package" ]; then
        change "install coolboard $version from $package, which enables the service" \
            "installed coolboard $version from $package, and enabled the service" apt-get install -y "$package"
    else
        # The build needs only these (libmosquitto-dev for coolboard-status --mqtt);
        # the package then brings what the programs run on.
        missing=""
        for tool in cmake g++ make libmosquitto-dev; do
            if ! dpkg-query -W -f='${Status}\n' "$tool" 2>/dev/null | grep -q 'ok installed'; then
                missing="$missing $tool"
            fi
        done
        if [ -n "$missing" ]; then
            # shellcheck disable=SC2086 # one word a package
            change "install$missing" "installed$missing" install_packages $missing
        fi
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
