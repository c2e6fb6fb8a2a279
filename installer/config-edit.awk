# One file of the boot folder with install-on-pi.sh's changes: the overlay
# lines given turned off, every other one it turned off turned on again, and
# in config.txt coolboard's block as given, or taken out. With no lines to
# turn off and no block, it gives the owner's file as it was. POSIX awk: it
# runs on the Pi's mawk.
#
#   awk -f config-edit.awk -v off="3 17" -v top=1 -v block="LINES" \
#       -v ours="LINES" -v final_newline=0|1 -v map_file=FILE FILE
#
# off: the numbers of the lines to turn off. top: the file is config.txt,
# which holds the block. block: its lines between the two comment lines, ""
# to take it out. ours: every line a block may hold, in their order.
# final_newline: 1 when the file ends in a newline. map_file: gets a line
# "NEW OLD" for each line of the owner's, its number in the new text and in
# the file, and then "moved N", the owner's lines moved out of the block.
#
# A line turned off keeps its text after "#coolboard-off: ", and an empty
# dtoverlay= follows it: a dtparam after the overlay went to the base device
# tree, or to that overlay, and without it would go to the overlay before.
#
# A line of the owner's inside the block is moved to just after it, never
# dropped; when lines follow a block that is taken out, an [all] and a
# dtoverlay= stay in its place, so that they apply as they did. A file
# without a final newline, or with CRLF lines, keeps that.

BEGIN {
    n = split(off, list, " ")
    for (i = 1; i <= n; i++) turn_off[list[i]] = 1
    templates = split(ours, template, "\n")
    begin_mark = "# >>> coolboard"
    end_mark = "# <<< coolboard"
    off_mark = "#coolboard-off: "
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

function turned_off(line) {
    return index(line, off_mark "dtoverlay=") == 1
}

function emit(line, from) {
    out[++count] = line
    out_from[count] = from
}

# Lines of the set-up's own, with the file's line ends.
function emit_ours(lines,   n, i, part) {
    n = split(lines, part, "\n")
    for (i = 1; i <= n; i++) emit(part[i] eol, 0)
}

function emit_block(joined) {
    emit_ours(begin_mark (joined ? joined_mark : "") added "\n" block "\n" end_mark)
}

# Whether a line of the block is the template's line t: the same, or for a
# dtparam the same parameter at another value (raspi-config nonint do_i2c 1
# rewrites every dtparam=i2c_arm= line, the block's too).
function is_template(line, t,   key) {
    if (line == template[t]) return 1
    if (template[t] !~ /^dtparam=[^=]*=/) return 0
    key = template[t]
    sub(/=[^=]*$/, "=", key)
    return index(line, key) == 1
}

END {
    eol = raw[1] ~ /\r$/ ? "\r" : ""
    for (i = 1; top && i <= NR; i++) {
        if (!first && index(raw[i], begin_mark) == 1) first = i
        else if (first && !last && index(raw[i], end_mark) == 1) last = i
    }
    # The block's own lines are those that follow the template in its order;
    # the rest, but blank ones, are the owner's.
    moved = 0
    t = 1
    for (i = first + 1; first && i < last; i++) {
        line = plain(raw[i])
        if (line ~ /^[ \t]*$/) continue
        for (u = t; u <= templates && !is_template(line, u); u++) ;
        if (u <= templates) t = u + 1
        else kept[++moved] = i
    }
    for (i = last + 1; first && i <= NR; i++)
        if (plain(raw[i]) !~ /^[ \t]*(#.*)?$/ || turned_off(raw[i])) lines_after = 1

    for (i = 1; i <= NR; i++) {
        if (i == first) {
            joined = index(raw[i], joined_mark)
            if (block != "")
                emit_block(joined)
            else if (moved || lines_after)
                emit_ours(left_note "\n[all]\ndtoverlay=")
            else if (joined && last == NR)
                cut = count             # the owner's last line, as it was
            if (moved) emit(moved_note eol, 0)
            for (j = 1; j <= moved; j++) emit(raw[kept[j]], kept[j])
            i = last
        } else if (turned_off(raw[i])) {
            scope = plain(raw[i + 1]) == "dtoverlay="
            if (i in turn_off) {
                emit(raw[i], i)
                if (!scope) emit_ours("dtoverlay=")
            } else {
                emit(substr(raw[i], length(off_mark) + 1), i)
                if (scope) i++
            }
        } else if (i in turn_off) {
            emit(off_mark raw[i], i)
            emit_ours("dtoverlay=")
        } else {
            emit(raw[i], i)
        }
    }
    if (top && !first && block != "") {
        joined = NR && !final_newline
        if (joined) out[count] = out[count] eol
        emit_block(joined)
    }

    for (i = 1; i <= count; i++) {
        line = out[i]
        if (i < count || !out_from[i]) ending = "\n"
        else if (cut == i) ending = ""
        else ending = final_newline ? "\n" : ""
        if (cut == i && eol != "") sub(/\r$/, "", line)
        printf "%s%s", line, ending
        if (out_from[i]) print i, out_from[i] >map_file
    }
    print "moved", moved >map_file
}
