#!/bin/sh
# Fails on a circle of calls between the product's source files: src/,
# wiringpi/, ws2811/ and board/ below SOURCE_DIR. A file and its header of the
# same name are one unit. Include graphs do not show C++ calls, so the calls
# come from clang's own call graph of each file (the analyzer's
# debug.DumpCallGraph), and the file that defines each function from ctags;
# functions in an anonymous namespace, static ones and lambdas stay in their
# file.
# Usage: check-call-circles.sh SOURCE_DIR
set -eu
cd "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

dirs=""
for dir in src wiringpi ws2811 board; do
    [ -d "$dir" ] && dirs="$dirs $dir"
done
[ -n "$dirs" ] || {
    echo "no product source in $1" >&2
    exit 1
}
# shellcheck disable=SC2086 # folder names without blanks
find $dirs -name '*.cpp' | sort >"$work/units"
includes=""
for dir in $dirs; do
    includes="$includes -I$dir"
done

# Each function with external linkage and the unit that defines it:
# "name<TAB>unit", the unit being the path without .cpp or .h.
# shellcheck disable=SC2086
ctags --languages=C++ --kinds-C++=f --fields=+fZ --extras=-q -o - -R $dirs |
    awk -F '\t' '!/\tscope:namespace:__anon/ && !/\tfile:/ {
        unit = $2; sub(/\.(cpp|h)$/, "", unit); print $1 "\t" unit }' |
    sort -u >"$work/defined"

# Each file's calls: "unit<TAB>caller<TAB>callee", one row a call.
while read -r file; do
    # shellcheck disable=SC2086
    clang++ -std=c++20 -D_FILE_OFFSET_BITS=64 $includes -w --analyze \
        -Xclang -analyzer-checker=debug.DumpCallGraph "$file" -o /dev/null 2>"$work/graph" || {
        cat "$work/graph" >&2
        echo "clang could not read $file" >&2
        exit 1
    }
    unit=${file%.cpp}
    # The root node lists the file's functions, not calls.
    sed -n '/^  Function: < root > /d; s/^  Function: \(.*\) calls: \(.*\)$/\1\t\2/p' "$work/graph" |
        awk -F '\t' -v unit="$unit" '{
            n = split($2, callees, " ")
            for (i = 1; i <= n; ++i) print unit "\t" $1 "\t" callees[i] }'
done <"$work/units" >"$work/calls"

# The calls between units. A caller defined in a header (an inline function)
# calls from that header; one this file defines, or one of its anonymous
# namespace or lambdas, from this file. A callee counts in the unit that
# defines it with external linkage.
awk -F '\t' '
    NR == FNR { defined[$1] = defined[$1] " " $2; next }
    {
        from = $1
        caller = $2
        sub(/\(.*$/, "", caller)
        if (caller in defined && index(defined[caller] " ", " " from " ") == 0) {
            split(substr(defined[caller], 2), units, " ")
            from = units[1]
        }
        if (!($3 in defined)) next
        n = split(substr(defined[$3], 2), units, " ")
        for (i = 1; i <= n; ++i) if (units[i] != from) print from "\t" units[i] "\t" $3
    }' "$work/defined" "$work/calls" | sort -u >"$work/edges"

# Every circle, by the shortest way back to each unit, told once from its
# first unit in sort order, with a callee on each step.
awk -F '\t' '
    {
        if (!(($1, $2) in via)) { next_of[$1] = next_of[$1] " " $2; via[$1, $2] = $3 }
        units[$1] = 1; units[$2] = 1
    }
    END {
        circles = 0
        for (start in units) {
            delete seen; delete parent
            head = 0; tail = 0; queue[tail++] = start; found = 0
            while (head < tail && !found) {
                at = queue[head++]
                n = split(substr(next_of[at], 2), nexts, " ")
                for (i = 1; i <= n && !found; ++i) {
                    to = nexts[i]
                    if (to == start) { parent[start] = at; found = 1 }
                    else if (!(to in seen)) { seen[to] = 1; parent[to] = at; queue[tail++] = to }
                }
            }
            if (!found) continue
            # The circle backwards from start, then turned to begin at its least unit.
            count = 0; at = start
            do { path[count++] = at; at = parent[at] } while (at != start)
            least = 0
            for (i = 1; i < count; ++i) if (path[i] < path[least]) least = i
            line = ""
            for (i = 0; i < count; ++i) {
                from = path[(least - i + count) % count]
                to = path[(least - i - 1 + count) % count]
                line = line from " -(" via[from, to] ")-> "
            }
            line = line path[least]
            if (!(line in told)) { told[line] = 1; print "circle of calls: " line; ++circles }
        }
        exit (circles > 0)
    }' "$work/edges" || exit 1
echo "no circle of calls: $(wc -l <"$work/units") files, $(wc -l <"$work/edges") calls between units"
