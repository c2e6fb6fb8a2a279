# Reads a Raspberry Pi's config.txt as its firmware does, for one board, and
# prints what is in effect: the overlays loaded, with their parameters, the
# base device tree's parameters and the other settings, each with the file
# and line that set it last. POSIX awk: it runs on the Pi's mawk.
#
#   awk -f config-txt.awk -v config=BOOT/config.txt -v revision=c03114 \
#       [-v gpio="4=1 17=0"]
#
# revision, the code in /proc/cpuinfo, says which model filters ([pi4],
# [cm4], ...) and which [board-type=0xNN] match. A filter the board does not
# decide ([gpioN=V] on a pin that gpio gives no level, [HDMI:1], [EDID=...],
# [tryboot], a serial number [0x...]) is a condition: the reading is printed
# for every state of the conditions, each after a "state" line that names
# the state. A board has one serial number: "serial=none" or one of them.
#
# The records, one a line:
#   reaches NAME                    first, every file an include names, under
#                                   any filter, and those it names in turn
#   state [CONDITION=VALUE ...]
#   file NAME                       config.txt and each file it includes
#   missing NAME                    an include the firmware skips: no such file
#   dtoverlay NAME:LINE OVERLAY[,PARAM=VALUE...]   with a default or two after
#   dtparam NAME:LINE PARAM=VALUE   a parameter of the base device tree
#   set NAME:LINE KEY=VALUE         any other setting
# NAME is a path in the boot folder. A parameter without a value, or with a
# boolean word, reads "on" or "off"; so does a number for a base switch.

BEGIN {
    firmware_facts()
    boot = config
    sub(/\/[^\/]*$/, "", boot)
    top = substr(config, length(boot) + 2)
    board_from_revision(revision)
    given_levels(gpio)
    scan(top)
    for (i = 1; i <= reached; i++) print "reaches " reaches[i]
    if (serials) condition[++conditions] = "serial"
    states = 1
    for (c = 1; c <= conditions; c++) states *= condition[c] == "serial" ? serials + 1 : 2
    if (states > 4096) {
        print "more than 4096 states of the GPIOs, displays and other conditions at boot" > "/dev/stderr"
        exit 2
    }
    for (s = 0; s < states; s++) {
        state_line = "state"
        rest = s
        for (c = 1; c <= conditions; c++) {
            if (condition[c] == "serial") {
                pick = rest % (serials + 1)
                rest = int(rest / (serials + 1))
                serial_now = pick ? serial[pick] : "none"
                state_line = state_line " serial=" serial_now
            } else {
                holds[condition[c]] = rest % 2
                rest = int(rest / 2)
                state_line = state_line " " condition[c] "=" holds[condition[c]]
            }
        }
        print state_line
        read_all()
    }
}

function firmware_facts() {
    # The model filters each board type matches, by the type field of the
    # revision code (bits 4 to 11).
    models["00"] = "pi1"            # A
    models["01"] = "pi1"            # B
    models["02"] = "pi1"            # A+
    models["03"] = "pi1"            # B+
    models["04"] = "pi2"            # 2B
    models["06"] = "pi1 cm1"        # CM1
    models["08"] = "pi3"            # 3B
    models["09"] = "pi0"            # Zero
    models["0a"] = "pi3 cm3"        # CM3
    models["0c"] = "pi0 pi0w"       # Zero W
    models["0d"] = "pi3 pi3+"       # 3B+
    models["0e"] = "pi3 pi3+"       # 3A+
    models["10"] = "pi3 pi3+ cm3+"  # CM3+
    models["11"] = "pi4"            # 4B
    models["12"] = "pi0 pi0w pi02"  # Zero 2 W
    models["13"] = "pi4 pi400"      # 400
    models["14"] = "pi4 cm4"        # CM4
    models["15"] = "pi4 cm4s"       # CM4S
    models["17"] = "pi5"            # 5
    models["18"] = "pi5 cm5"        # CM5
    models["19"] = "pi5 pi500"      # 500
    models["1a"] = "pi5 cm5"        # CM5 Lite
    for (type in models) {
        n = split(models[type], names, " ")
        for (i = 1; i <= n; i++) model_filter[names[i]] = 1
    }

    # The board types of old-style revision codes, 0002 to 0015, all Pi 1
    # (B, A, B+, CM1, A+; 000a to 000c were never made).
    split("01 01 01 01 01 00 00 00 - - - 01 01 01 03 06 02 03 06 02", old_types, " ")

    # A dtparam goes to the overlay loaded last when that overlay has a
    # parameter of its name, else to the base device tree
    # (/boot/firmware/overlays/README). These are the overlays that share a
    # name with a base parameter the set-up reads, HDMI audio's.
    overlay_has["vc4-kms-v3d", "audio"] = 1
    overlay_has["vc4-kms-v3d-pi4", "audio"] = 1
    overlay_has["vc4-kms-v3d-pi5", "audio"] = 1

    # The defaults of the pins and the LEDs the set-up reads, where a line
    # leaves them out.
    overlay_defaults["gpio-fan"] = "gpiopin=12"
    overlay_defaults["ws2812-pio"] = "gpio=4,num_leds=60"

    # Base parameters that switch a device on or off, and other names the
    # firmware takes for them.
    switch["audio"] = 1
    switch["i2c_arm"] = 1
    alias["i2c"] = "i2c_arm"

    # Parameters of the base device tree (the README's first entry): any
    # other name after an overlay goes to that overlay, as the base has no
    # parameter of that name.
    split("audio i2c_arm i2c i2c_vc i2c_arm_baudrate i2c_baudrate i2c_vc_baudrate " \
          "i2s spi uart0 uart1 watchdog random act_led_trigger act_led_activelow " \
          "act_led_gpio pwr_led_trigger pwr_led_activelow pwr_led_gpio eth_led0 " \
          "eth_led1 sd_overclock sd_poll_once sd_force_pio sd_pio_limit sd_debug " \
          "sdio_overclock krnbt krnbt_baudrate ant1 ant2 noant pcie pciex1 " \
          "pciex1_gen nvme cam0_reg cam1_reg axiperf", names, " ")
    for (i in names) base_has[names[i]] = 1
}

function hex(text,   value, i, digit) {
    text = tolower(text)
    sub(/^0x/, "", text)
    if (text == "") return -1
    value = 0
    for (i = 1; i <= length(text); i++) {
        digit = index("0123456789abcdef", substr(text, i, 1))
        if (!digit) return -1
        value = value * 16 + digit - 1
    }
    return value
}

function board_from_revision(code,   value, type, n, i) {
    value = hex(code)
    board_type = -1
    if (value < 0) return
    if (int(value / 2 ^ 23) % 2) {          # new-style: the type field
        board_type = int(value / 16) % 256
    } else {                                # old-style: 0002 to 0015
        value %= 2 ^ 24                     # the warranty bit left out
        if (value >= 2 && value <= 21) board_type = hex(old_types[value - 1])
    }
    if (board_type < 0) return
    type = sprintf("%02x", board_type)
    n = split(models[type], board_models, " ")
    for (i = 1; i <= n; i++) board_model[board_models[i]] = 1
}

function given_levels(text,   n, i, pin, pair) {
    n = split(text, pair, /[ ,]+/)
    for (i = 1; i <= n; i++) {
        if (pair[i] !~ /^[0-9]+=[01]$/) continue
        pin = "gpio" substr(pair[i], 1, index(pair[i], "=") - 1)
        level[pin] = substr(pair[i], length(pair[i]))
    }
}

# A file's lines, read once; -1 lines when it is not there, as the firmware
# skips an include it cannot find.
function load(name,   path, line, n, status) {
    if (name in lines) return
    n = 0
    path = boot "/" name
    while ((status = (getline line < path)) > 0) text[name, ++n] = line
    close(path)
    lines[name] = (status < 0 && n == 0) ? -1 : n
}

# An include's file in the boot folder; "" for a path that leaves it.
function include_name(line,   name) {
    name = line
    sub(/^include[ \t]+/, "", name)
    sub(/^(\.?\/)+/, "", name)
    if (name == "" || name ~ /(^|\/)\.\.(\/|$)/) return ""
    return name
}

# A line as the firmware sees it: no CR, no blanks around it. "" for nothing
# to read.
function plain(name, i,   line) {
    line = text[name, i]
    sub(/\r$/, "", line)
    sub(/^[ \t]+/, "", line)
    sub(/[ \t]+$/, "", line)
    if (line ~ /^#/) return ""
    return line
}

# The conditions: every filter the board does not decide, in every file an
# include could reach; and those files.
function scan(name,   i, line, f) {
    if (name in scanned) return
    scanned[name] = 1
    if (name != top) reaches[++reached] = name
    load(name)
    for (i = 1; i <= lines[name]; i++) {
        line = plain(name, i)
        if (line ~ /^\[/) {
            while (match(line, /^\[[^\]]*\]/)) {
                f = substr(line, 2, RLENGTH - 2)
                line = substr(line, RLENGTH + 1)
                f = condition_of(f)
                if (f == "" || f in is_condition) continue
                is_condition[f] = 1
                if (f ~ /^0x[0-9a-fA-F]+$/) serial[++serials] = f
                else condition[++conditions] = f
            }
        } else if (line ~ /^include[ \t]/ && include_name(line) != "") {
            scan(include_name(line))
        }
    }
}

# The condition a filter tests, "" when the board decides it.
function condition_of(f,   pin) {
    if (f == "all" || f == "none" || f in model_filter || f ~ /^(pi|cm)[0-9]/ ||
        f ~ /^board-type=/) return ""
    if (f ~ /^gpio[0-9]+=[01]$/) {
        pin = substr(f, 1, index(f, "=") - 1)
        return (pin in level) ? "" : pin
    }
    return f
}

# Filters of one kind replace each other; kinds combine until [all].
function apply_filter(f,   pin, kind) {
    if (f == "all") {
        delete slot
    } else if (f == "none") {
        slot["none"] = 0
    } else if (f in model_filter || f ~ /^(pi|cm)[0-9]/) {
        slot["model"] = (f in board_model)
    } else if (f ~ /^board-type=/) {
        slot["board-type"] = (hex(substr(f, 12)) == board_type)
    } else if (f ~ /^gpio[0-9]+=[01]$/) {
        pin = substr(f, 1, index(f, "=") - 1)
        slot["gpio"] = ((pin in level ? level[pin] : holds[pin]) == substr(f, length(f)))
    } else if (f ~ /^0x[0-9a-fA-F]+$/) {
        slot["serial"] = (f == serial_now)
    } else {
        kind = f
        sub(/[=:].*/, "", kind)
        slot[kind] = holds[f]
    }
}

function active(   kind) {
    for (kind in slot) if (!slot[kind]) return 0
    return 1
}

function read_all(   i, j, n, record, defaults, key) {
    delete slot
    delete reading_now
    delete listed
    delete skipped
    delete overlay_param
    delete base_value
    delete base_where
    delete setting
    delete setting_where
    files = overlays = current = base_count = setting_count = missing = 0
    read_file(top)
    for (i = 1; i <= files; i++) print "file " file_list[i]
    for (i = 1; i <= missing; i++) print "missing " missing_list[i]
    for (i = 1; i <= overlays; i++) {
        record = overlay_name[i]
        for (j = 1; j <= param_count[i]; j++)
            record = record "," param_name[i, j] "=" overlay_param[i, param_name[i, j]]
        n = split(overlay_defaults[overlay_name[i]], defaults, ",")
        for (j = 1; j <= n; j++) {
            key = substr(defaults[j], 1, index(defaults[j], "=") - 1)
            if (!((i, key) in overlay_param)) record = record "," defaults[j]
        }
        print "dtoverlay " overlay_where[i] " " record
    }
    for (i = 1; i <= base_count; i++)
        print "dtparam " base_where[base_name[i]] " " base_name[i] "=" base_value[base_name[i]]
    for (i = 1; i <= setting_count; i++)
        print "set " setting_where[setting_name[i]] " " setting_name[i] "=" setting[setting_name[i]]
}

function read_file(name,   i, line, f) {
    load(name)
    if (lines[name] < 0 && !(name in skipped)) {
        skipped[name] = 1
        missing_list[++missing] = name
    }
    if (lines[name] < 0 || name in reading_now) return
    reading_now[name] = 1
    if (!(name in listed)) {
        listed[name] = 1
        file_list[++files] = name
    }
    for (i = 1; i <= lines[name]; i++) {
        line = plain(name, i)
        if (line ~ /^\[/) {
            while (match(line, /^\[[^\]]*\]/)) {
                apply_filter(substr(line, 2, RLENGTH - 2))
                line = substr(line, RLENGTH + 1)
            }
        } else if (line != "" && active()) {
            if (line ~ /^include[ \t]/) {
                if (include_name(line) != "") read_file(include_name(line))
            } else if (index(line, "=")) {
                apply_setting(line, name ":" i)
            }
        }
    }
    delete reading_now[name]
}

function apply_setting(line, where,   key, value, name, n, i, params) {
    key = substr(line, 1, index(line, "=") - 1)
    value = substr(line, index(line, "=") + 1)
    if (key == "dtoverlay" || key == "device_tree_overlay") {
        current = 0                     # "dtoverlay=" ends the overlay's scope
        if (value == "") return
        name = value
        sub(/[,:].*/, "", name)
        current = ++overlays
        overlay_name[current] = name
        overlay_where[current] = where
        param_count[current] = 0
        n = split(substr(value, length(name) + 2), params, ",")
        for (i = 1; i <= n; i++) if (params[i] != "") set_overlay_param(params[i])
    } else if (key == "dtparam" || key == "device_tree_param") {
        n = split(value, params, ",")
        for (i = 1; i <= n; i++) {
            if (params[i] == "") continue
            name = params[i]
            sub(/=.*/, "", name)
            if (current && ((overlay_name[current], name) in overlay_has || !(name in base_has)))
                set_overlay_param(params[i])
            else
                set_base_param(params[i], where)
        }
    } else {
        if (!(key in setting)) setting_name[++setting_count] = key
        setting[key] = value
        setting_where[key] = where
    }
}

# A parameter's value as the firmware reads a boolean: no value is true.
function boolean(value,   word) {
    word = tolower(value)
    if (word == "" || word ~ /^(on|true|yes|y|okay)$/) return "on"
    if (word ~ /^(off|false|no|n)$/) return "off"
    return value
}

function split_param(param) {
    if (index(param, "=")) {
        param_key = substr(param, 1, index(param, "=") - 1)
        param_value = boolean(substr(param, index(param, "=") + 1))
    } else {
        param_key = param
        param_value = "on"
    }
}

function set_overlay_param(param) {
    split_param(param)
    if (!((current, param_key) in overlay_param))
        param_name[current, ++param_count[current]] = param_key
    overlay_param[current, param_key] = param_value
}

function set_base_param(param, where) {
    split_param(param)
    if (param_key in alias) param_key = alias[param_key]
    if (param_key in switch && param_value ~ /^[0-9]+$/)
        param_value = (param_value + 0) ? "on" : "off"
    if (!(param_key in base_value)) base_name[++base_count] = param_key
    base_value[param_key] = param_value
    base_where[param_key] = where
}
