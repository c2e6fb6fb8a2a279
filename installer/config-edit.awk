# One file of the boot folder with install-on-pi.sh's changes: the overlay
# lines given turned off, every other one it turned off turned on again, and
# in config.txt coolboard's block as given, or taken out. POSIX awk: it runs
# on the Pi's mawk.
#
# A line turned off keeps its text after "#coolboard-off: ", and an empty
# dtoverlay= follows it: a dtparam after the overlay went to the base device
# tree, or to that overlay, and without it would go to the overlay before.
#
#   awk -f config-edit.awk -v off="3 17" -v top=1 -v block="LINES" \
#       -v ours="LINES" -v final_newline=0|1 -v moved_file=FILE FILE
#
# off: the numbers of the lines to turn off. top: the file is config.txt,
# which holds the block. block: its lines between the two comment lines, ""
# to take it out. ours: every line a block may hold. final_newline: 1 when the
# file ends in a newline. moved_file: gets the number of the owner's lines
# moved out of the block.

BEGIN {
    n = split(off, list, " ")
    for (i = 1; i <= n; i++) turn_off[list[i]] = 1
    n = split(ours, list, "\n")
    for (i = 1; i <= n; i++) is_ours[list[i]] = 1
    begin_mark = "# >>> coolboard"
    end_mark = "# <<< coolboard"
    # A file without a final newline gets one before the block, and this
    # in the first comment line says to take it away again with the block.
    joined_mark = " (no newline before)"
    added = ": added by install-on-pi.sh, which takes it out with --uninstall"
    moved_note = "# Moved out of coolboard's lines by install-on-pi.sh, which rewrites them:"
    left_note = "# Left by install-on-pi.sh --uninstall, for the lines below, which applied to every board:"
}

{ raw[NR] = $0 }

function plain(line) {
    sub(/\r$/, "", line)
    return line
}

function emit(line, mine) {
    out[++count] = line
    out_mine[count] = mine
}

# Lines of the set-up's own, with the file's line ends.
function emit_ours(lines,   n, i, part) {
    n = split(lines, part, "\n")
    for (i = 1; i <= n; i++) emit(part[i] eol, 1)
}

function emit_block(joined) {
    emit_ours(begin_mark (joined ? joined_mark : "") added "\n" block "\n" end_mark)
}

END {
    eol = raw[1] ~ /\r$/ ? "\r" : ""
    for (i = 1; top && i <= NR; i++) {
        if (!first && index(raw[i], begin_mark) == 1) first = i
        else if (first && !last && index(raw[i], end_mark) == 1) last = i
    }
    # The owner's lines in the block: any but its own, and but its switches
    # at another value (raspi-config nonint do_i2c 1 rewrites every
    # dtparam=i2c_arm= line, the block's too).
    moved = 0
    for (i = first + 1; first && i < last; i++) {
        line = plain(raw[i])
        if (line != "" && !(line in is_ours) && line !~ /^dtparam=(i2c_arm|audio)=/)
            kept[++moved] = raw[i]
    }
    for (i = last + 1; first && i <= NR; i++)
        if (plain(raw[i]) !~ /^[ \t]*(#.*)?$/) lines_after = 1

    for (i = 1; i <= NR; i++) {
        if (i == first) {
            joined = index(raw[i], joined_mark)
            if (block != "")
                emit_block(joined)
            else if (moved || lines_after)
                emit_ours(left_note "\n[all]\ndtoverlay=")
            else if (joined && last == NR)
                cut = count             # the owner's last line, as it was
            if (moved) emit(moved_note eol, 1)
            for (j = 1; j <= moved; j++) emit(kept[j], 0)
            i = last
        } else if (index(raw[i], "#coolboard-off: ") == 1) {
            scope = plain(raw[i + 1]) == "dtoverlay="
            if (i in turn_off) {
                emit(raw[i], 0)
                if (!scope) emit_ours("dtoverlay=")
            } else {
                emit(substr(raw[i], 17), 0)
                if (scope) i++
            }
        } else if (i in turn_off) {
            emit("#coolboard-off: " raw[i], 0)
            emit_ours("dtoverlay=")
        } else {
            emit(raw[i], 0)
        }
    }
    if (top && !first && block != "") emit_block(NR && !final_newline)

    for (i = 1; i <= count; i++) {
        if (i < count || out_mine[i]) ending = "\n"
        else ending = (final_newline && cut != i) ? "\n" : ""
        printf "%s%s", out[i], ending
    }
    if (top) print moved >moved_file
}
