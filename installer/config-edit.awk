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
# A line of the owner's inside the block is moved out of it, never dropped:
# above it when it stood before the block's [all], else below. When lines
# follow a block that is taken out, an [all] and a dtoverlay= stay in its
# place, so that they apply as they did. A file without a final newline, or
# with CRLF lines, keeps that.

BEGIN {
    n = split(off, list, " ")
    for (i = 1; i <= n; i++) turn_off[list[i]] = 1
    templates = split(ours, template, "\n")
    begin_mark = "# >>> coolboard"
    end_mark = "# <<< coolboard"
    off_mark = "#coolboard-off: "
    # A file without a final newline gets one (a bare LF) before the block,
    # and this in the first comment line says to take it away again with
    # the block.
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

function emit(line, from, kind) {
    out[++count] = line
    out_from[count] = from
    out_kind[count] = kind
}

# Whether line i is the dtoverlay= that follows a line turned off.
function is_scope(i) {
    return i > 1 && turned_off(raw[i - 1]) && plain(raw[i]) == "dtoverlay="
}

# The owner's line i, turned off, on again or as it is; the number of the
# last line it took.
function emit_owner(i) {
    if (turned_off(raw[i])) {
        if (i in turn_off) {
            emit(raw[i], i, "owner")
            if (!is_scope(i + 1)) emit_scope(raw[i])
        } else {
            emit(substr(raw[i], length(off_mark) + 1), i, "owner")
        }
        if (!is_scope(i + 1)) return i
        if (i in turn_off) emit(raw[i + 1], i + 1, "scope")
        return i + 1
    } else if (i in turn_off) {
        emit(off_mark raw[i], i, "owner")
        emit_scope(raw[i])
    } else {
        emit(raw[i], i, "owner")
    }
    return i
}

# The empty dtoverlay= after a line turned off, with its line end.
function emit_scope(line) {
    emit("dtoverlay=" (line ~ /\r$/ ? "\r" : ""), 0, "scope")
}

function emit_block_line(line) {
    emit(line eol, 0, "block")
}

# Lines of the set-up's own, with the file's line ends.
function emit_block(lines,   n, i, part) {
    n = split(lines, part, "\n")
    for (i = 1; i <= n; i++) emit_block_line(part[i])
}

END {
    eol = raw[1] ~ /\r$/ ? "\r" : ""
    for (i = 1; top && i <= NR; i++) {
        if (!first && index(raw[i], begin_mark) == 1) first = i
        else if (first && !last && index(raw[i], end_mark) == 1) last = i
    }
    # The block's own lines are those that follow the template in its order;
    # the rest, but blank ones, are the owner's: those before its [all] stood
    # under the section before the block and go above it, the others below.
    t = 1
    for (i = first + 1; first && i < last; i++) {
        line = plain(raw[i])
        if (line ~ /^[ \t]*$/ || is_scope(i)) continue
        for (u = t; u <= templates && line != template[u]; u++) ;
        if (u <= templates) {
            t = u + 1
            if (template[u] == "[all]") past_all = 1
        } else if (past_all) {
            below[++belows] = i
        } else {
            above[++aboves] = i
        }
    }
    for (i = last + 1; first && i <= NR; i++)
        if (plain(raw[i]) !~ /^[ \t]*(#.*)?$/ || turned_off(raw[i])) lines_after = 1

    for (i = 1; i <= NR; i++) {
        if (i == first) {
            joined = index(raw[i], joined_mark)
            if (aboves) emit_block_line(moved_note)
            for (j = 1; j <= aboves; j++) emit_owner(above[j])
            if (block != "")
                emit_block(begin_mark (joined ? joined_mark : "") added "\n" block "\n" end_mark)
            else if (belows || lines_after)
                emit_block(left_note "\n[all]\ndtoverlay=")
            else if (joined && last == NR)
                cut = count             # the owner's last line, as it was
            if (belows) emit_block_line(moved_note)
            for (j = 1; j <= belows; j++) emit_owner(below[j])
            i = last
        } else {
            i = emit_owner(i)
        }
    }
    if (top && !first && block != "")
        emit_block(begin_mark (NR && !final_newline ? joined_mark : "") added "\n" block "\n" end_mark)

    # Every line ends in a newline but the file's last, which keeps the file's
    # own ending, unless it is the block's.
    for (i = 1; i <= count; i++) {
        line = out[i]
        if (i < count || out_kind[i] == "block") ending = "\n"
        else if (cut == i) ending = ""
        else ending = final_newline ? "\n" : ""
        printf "%s%s", line, ending
        if (out_from[i]) print i, out_from[i] >map_file
    }
    print "moved", aboves + belows >map_file
}
