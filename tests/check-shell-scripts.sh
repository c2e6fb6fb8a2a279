#!/bin/sh
# Runs shellcheck on every shell script the project keeps: every file git tracks
# whose first line runs sh or bash.
# Usage: check-shell-scripts.sh SOURCE_DIR
set -eu
cd "$1"
scripts=$(git ls-files | while read -r file; do
    case $(head -n 1 "$file" 2>/dev/null) in
    '#!/bin/sh'* | '#!/bin/bash'* | '#!/usr/bin/env sh'* | '#!/usr/bin/env bash'*) printf '%s\n' "$file" ;;
    esac
done)
[ -n "$scripts" ] || {
    echo "no shell scripts found" >&2
    exit 1
}
# shellcheck disable=SC2086 # one path a line, none with blanks
shellcheck $scripts
echo "shellcheck: $(printf '%s\n' "$scripts" | wc -l) scripts clean"
