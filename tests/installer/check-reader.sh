#!/bin/sh
# The config.txt reader on small hand-made files whose reading is known, one
# case a file in readings/: a board, the files of a boot folder, and the
# reading the firmware would make of them.
#
#   # what the case shows
#   revision c03114          the board's revision code
#   gpio 4=1                 levels of GPIOs (optional)
#   crlf                     the files with CRLF line ends (optional)
#   --- config.txt           a file of the boot folder, then its lines
#   --- reading              the reading, exactly
#
# Usage: check-reader.sh READER
set -eu
reader=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0


for case_file in "$here"/readings/*.case; do
    case=$(basename "$case_file" .case)
    boot=$work/$case
    mkdir -p "$boot"
    # Each "--- NAME" starts a file of the boot folder; "reading" is the one
    # expected. The lines before the first are the case's settings.
    awk -v boot="$boot" '
        /^--- / { file = boot "/" substr($0, 5); printf "" >file; next }
        file == "" { print >(boot "/.settings"); next }
        { print >file }
    ' "$case_file"
    revision=$(sed -n 's/^revision //p' "$boot/.settings")
    gpio=$(sed -n 's/^gpio //p' "$boot/.settings")
    if grep -q '^crlf$' "$boot/.settings"; then
        for file in "$boot"/*.txt; do
            sed -i 's/$/\r/' "$file"
        done
    fi
    mv "$boot/reading" "$work/$case.expected"
    awk -f "$reader" -v config="$boot/config.txt" -v revision="$revision" -v gpio="$gpio" \
        >"$work/$case.reading" 2>&1 || true
    if ! cmp -s "$work/$case.expected" "$work/$case.reading"; then
        printf 'FAIL %s: the reading differs\n' "$case" >&2
        diff -u "$work/$case.expected" "$work/$case.reading" >&2 || true
        failures=$((failures + 1))
    fi

done

# The model filters each board takes, from its revision code: a config.txt
# with a section for every filter, each setting the filter's name.
filters="pi1 pi2 pi3 pi3+ pi4 pi5 pi0 pi0w pi02 pi400 pi500 cm1 cm3 cm3+ cm4 cm4s cm5"
for filter in $filters; do
    printf '[%s]\n%s=yes\n' "$filter" "$filter"
done >"$work/models.txt"
while read -r revision board takes; do
    mkdir -p "$work/$board"
    cp "$work/models.txt" "$work/$board/config.txt"
    {
        printf 'state\nfile config.txt\n'
        line=0
        for filter in $filters; do
            line=$((line + 2))
            case " $takes " in *" $filter "*) printf 'set config.txt:%s %s=yes\n' "$line" "$filter" ;; esac
        done
    } >"$work/$board.expected"
    awk -f "$reader" -v config="$work/$board/config.txt" -v revision="$revision" >"$work/$board.reading" 2>&1 || true
    if ! cmp -s "$work/$board.expected" "$work/$board.reading"; then
        printf 'FAIL %s (%s): not the model filters %s\n' "$board" "$revision" "$takes" >&2
        diff -u "$work/$board.expected" "$work/$board.reading" >&2 || true
        failures=$((failures + 1))
    fi
done <<BOARDS
0002 pi1-b-rev1 pi1
0010 pi1-b-plus pi1
0015 pi1-a-plus pi1
1000013 pi1-b-plus-warranty pi1
0014 cm1 pi1 cm1
a01041 pi2 pi2
a22082 pi3 pi3
a020d3 pi3-b-plus pi3 pi3+
9020e0 pi3-a-plus pi3 pi3+
a020a0 cm3 pi3 cm3
a02100 cm3-plus pi3 pi3+ cm3+
900092 zero pi0
9000c1 zero-w pi0 pi0w
902120 zero-2-w pi0 pi0w pi02
c03114 pi4 pi4
c03130 pi400 pi4 pi400
b03140 cm4 pi4 cm4
a03150 cm4s pi4 cm4s
d04170 pi5 pi5
d04180 cm5 pi5 cm5
d04190 pi500 pi5 pi500
BOARDS

[ "$failures" -eq 0 ] || exit 1
echo "config-txt.awk: every reading as the firmware makes it"
