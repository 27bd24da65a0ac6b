#!/bin/sh
# The end of `make test`: one line per configuration with its count of tests passed and failed,
# read from the count line ("97% tests passed, 1 tests failed out of 33") that ends the log
# ctest wrote in the configuration's build directory. A configuration without that line did
# not run to its end (its build or ctest itself failed).
# Usage: test-summary.sh LOG_NAME NAME:BUILD_DIR...
set -eu
log=$1
shift
echo
echo "Summary:"
for run in "$@"; do
    name=${run%%:*}
    dir=${run#*:}
    counts=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' \
        "$dir/$log" 2>/dev/null | tail -n 1)
    if [ -n "$counts" ]; then
        set -- $counts
        printf '  %-6s %4d passed, %d failed\n' "$name" $(($2 - $1)) "$1"
    else
        printf '  %-6s did not run to its end\n' "$name"
    fi
done
