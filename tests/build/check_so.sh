#!/bin/sh
# The shared library exports PLC_Init and no other defined symbol.
set -eu
so=$1
exports=$(nm -D --defined-only "$so" | awk '{ print $NF }' | sort)
if [ "$exports" != "PLC_Init" ]; then
    echo "FAIL: expected exactly one exported symbol PLC_Init, got: $(printf '%s' "$exports" | tr '\n' ' ')"
    exit 1
fi
echo "exports: $exports"
