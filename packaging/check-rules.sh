#!/bin/sh
# Checks the alert rules with promtool: that Prometheus takes them (check
# rules), and that they fire, and only then, on the series of a test file
# that plays each fault of the board (test rules).
# Usage: check-rules.sh PROMTOOL RULES TESTS
set -eu
promtool=$1
rules=$2
tests=$3

"$promtool" check rules "$rules"
"$promtool" test rules "$tests"
